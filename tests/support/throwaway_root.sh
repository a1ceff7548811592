# Sourced by the package test: runs a command as root in a throwaway root, this machine's
# own system seen through an overlay whose changes are kept in a tmpfs of a private mount
# namespace. Whatever the command installs or purges there is gone when it ends, and the
# machine's own packages are never touched. Needs root and a kernel that mounts overlays.

# The mounts, made in the namespace that `unshare --mount` gives the script; then the
# command, chrooted. The arguments are the directories to see at their own paths in the
# root, "--", and the command.
throwaway_root_script='
set -euo pipefail
layers=$(mktemp -d --tmpdir throwaway-root.XXXXXX)
# Nothing mounted here may reach the machine: where / is a mount point all of it turns
# private; in a chroot, where / is a plain directory, a private mount of the layers does.
if ! mount --make-rprivate / 2>/dev/null; then
  mount --bind "$layers" "$layers"
  mount --make-private "$layers"
fi
mount -t tmpfs throwaway "$layers"
mkdir "$layers/upper" "$layers/work" "$layers/root"
root=$layers/root
mount -t overlay throwaway -o "lowerdir=/,upperdir=$layers/upper,workdir=$layers/work" "$root"
mount --rbind /dev "$root/dev"
mount --make-rslave "$root/dev"
mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
mount -t tmpfs tmpfs "$root/run"
mount -t tmpfs tmpfs "$root/tmp"
while [ "$1" != -- ]; do
  mkdir -p "$root$1"
  mount --rbind "$1" "$root$1"
  mount --make-rslave "$root$1"
  shift
done
shift
exec chroot "$root" "$@"
'

# throwaway_root DIR... -- COMMAND...
throwaway_root() {
  "${as_root[@]}" unshare --mount --propagation unchanged \
    bash -c "$throwaway_root_script" throwaway-root "$@"
}

# Why no throwaway root can be made here, or nothing when one can.
throwaway_root_unavailable() {
  local said
  said=$(throwaway_root -- true 2>&1) && return 0
  echo "no throwaway root can be made here (an overlay of / in a private mount namespace): ${said//$'\n'/ }"
}
