"""Reads the Client window the way a screen reader does: through AT-SPI on the session's
accessibility bus, never through Qt. Run by atspi_test.sh once the window is up; it drives the
window only through what AT-SPI offers (editable text, actions) and sends only to loopback.
Prints one line per failure and ends non-zero if there was any."""
import socket
import sys
import time

import pyatspi
from gi.repository import GLib

failures = []


def check(what, got, expected):
    if got != expected:
        failures.append(f"{what}: got {got!r}, expected {expected!r}")


def find_application(name):
    for _ in range(100):
        for application in pyatspi.Registry.getDesktop(0):
            if application is not None and application.name == name:
                return application
        time.sleep(0.1)
    sys.exit(f"FAIL: no application {name!r} on the accessibility bus")


def descendants(accessible):
    for child in accessible:
        if child is None:
            continue
        yield child
        yield from descendants(child)


def has_state(accessible, state):
    return accessible.getState().contains(state)


# What a user meets on the window, in the order a screen reader walks it: every control that
# shows, by its role and name, without the frames and fillers that only hold others.
def shown_controls(application):
    holders = {"filler", "tool bar", "scroll bar"}
    return [(c.getRoleName(), c.name) for c in descendants(application)
            if has_state(c, pyatspi.STATE_SHOWING) and c.getRoleName() not in holders]


def control(application, role, name):
    for c in descendants(application):
        if c.getRoleName() == role and c.name == name:
            return c
    sys.exit(f"FAIL: no {role} {name!r}")


def set_text(box, text):
    box.queryEditableText().setTextContents(text)


def wait_until(done, seconds=10):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if done():
            return True
        time.sleep(0.05)
    return False


# Events of the window while `act` runs, for as long as the GLib loop is given.
def events_during(act, kinds, seconds=3):
    seen = []
    def listener(event):
        seen.append((event.type, event.source.getRoleName(), event.source.name, event.detail1))
    for kind in kinds:
        pyatspi.Registry.registerEventListener(listener, kind)
    GLib.timeout_add(200, lambda: (act(), False)[1])
    GLib.timeout_add(int(seconds * 1000), lambda: (pyatspi.Registry.stop(), False)[1])
    pyatspi.Registry.start()
    for kind in kinds:
        pyatspi.Registry.deregisterEventListener(listener, kind)
    return seen


def main():
    application = find_application("Client")
    connect = control(application, "check box", "Подключиться к серверу")
    send_line = control(application, "push button", "Отправить строку")
    host = control(application, "text", "Host")
    port = control(application, "text", "Port")
    line = control(application, "text", "Line")
    log = control(application, "text", "Activity log")
    gauge = control(application, "progress bar", "Transfer progress")

    check("the controls a user meets", shown_controls(application), [
        ("check box", "Подключиться к серверу"),
        ("push button", "Отправить строку"),
        ("push button", "Отправить файл"),
        ("check box", "Encrypt the connection"),
        ("progress bar", "Transfer progress"),
        ("text", "Activity log"),
        ("label", "Host"), ("text", "Host"),
        ("label", "Port"), ("text", "Port"),
        ("label", "Line"), ("text", "Line"),
        ("label", "Length"), ("label", "9"),
        ("label", "Bytes to send"), ("label", "11"),
    ])
    check("the line box before a connect is enabled",
          has_state(line, pyatspi.STATE_ENABLED), False)
    check("the connect button's tooltip", connect.description, "Подключиться к серверу (Ctrl+K)")
    value = gauge.queryValue()
    check("the gauge's value and maximum", (value.currentValue, value.maximumValue), (0.0, 100.0))

    # A port where nothing listens: the note beside the host box is an alert that shows.
    with socket.socket() as unused:
        unused.bind(("127.0.0.1", 0))
        refused = unused.getsockname()[1]
    set_text(host, "127.0.0.1")
    set_text(port, str(refused))
    seen = events_during(lambda: connect.queryAction().doAction(0),
                         ["object:state-changed:showing"])
    note = f"No server at 127.0.0.1:{refused}: connection refused"
    alerts = [name for kind, role, name, shown in seen if role == "alert" and shown == 1]
    check("the alerts announced on a failed connect", alerts, [note])
    check("the host box's description after it", host.description, note)

    # A connect and a line, read back from the log's text.
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        set_text(port, str(listener.getsockname()[1]))
        listener.settimeout(10)
        connect.queryAction().doAction(0)
        try:
            peer, _ = listener.accept()
        except socket.timeout:
            sys.exit("FAIL: the connect button's action did not connect: "
                     + "; ".join(failures))
        with peer:
            check("the connect button is checked once connected",
                  wait_until(lambda: has_state(connect, pyatspi.STATE_CHECKED)), True)
            # The peer's accept comes before the window hears that its connect ended.
            check("the line box is enabled once connected",
                  wait_until(lambda: has_state(line, pyatspi.STATE_ENABLED)), True)
            send_line.queryAction().doAction(0)
            peer.settimeout(10)
            received = b""
            while not received.endswith(b"Test line\r\n"):
                chunk = peer.recv(4096)
                if not chunk:
                    break
                received += chunk
            check("what the server received", received, b"line\r\nTest line\r\n")
            text = log.queryText()
            check("the log read through AT-SPI shows the sent line",
                  wait_until(lambda: "| Send string 'Test line'"
                             in text.getText(0, text.characterCount)), True)
        connect.queryAction().doAction(0)

    for failure in failures:
        print("FAIL:", failure)
    print("atspi_read:", "passed" if not failures else f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
