#pragma once
// The object names of the windows' controls. Tests, their probes and the benchmark find
// controls by these names, and users of accessibility tools and style sheets may too, so
// they keep the names the windows have always had; the members that hold the controls are
// named for their role instead. Header only, no Qt.
// Kept on purpose, with who relies on it: docs/compatibility.md.
namespace control_name {

// Both windows.
inline constexpr char Form[] = "Form1";
inline constexpr char ToolBar[] = "ToolBar1";
inline constexpr char Gauge[] = "Gauge1";
inline constexpr char Log[] = "Memo1";

namespace client {
inline constexpr char ConnectButton[] = "ButtonConnect";
inline constexpr char ConnectSeparator[] = "Button1";
inline constexpr char SendLineButton[] = "ButtonSendLine";
inline constexpr char SendLineSeparator[] = "Button2";
inline constexpr char SendFileButton[] = "ButtonSendFile";
inline constexpr char HostLabel[] = "lbl1";
inline constexpr char HostBox[] = "EditHost";
inline constexpr char PortLabel[] = "lbl2";
inline constexpr char PortBox[] = "EditPort";
inline constexpr char LineLabel[] = "lbl3";
inline constexpr char LineBox[] = "EditLine";
inline constexpr char LengthLabel[] = "Label4";
inline constexpr char LengthCaption[] = "LabelLength";
inline constexpr char BytesLabel[] = "Label1";
inline constexpr char BytesCaption[] = "LabelBytes";
// The note beside the host box that says why a connect failed.
inline constexpr char HostBalloon[] = "HostBalloon";
// The frame that shows, while files hover over the window, that a drop would be taken.
inline constexpr char DropHighlight[] = "DropHighlight";
// The lock after the three buttons, which says whether the next connect is encrypted,
// and the separator before it.
inline constexpr char LockSeparator[] = "LockSeparator";
inline constexpr char LockButton[] = "ButtonLock";
// The Host box's context menu, and its entries: this Client's key, and the forgetting of the
// key pinned for the host and port in the boxes.
inline constexpr char HostMenu[] = "HostMenu";
inline constexpr char OwnKeyEntry[] = "OwnKey";
inline constexpr char ForgetKeyEntry[] = "ForgetKey";
// The question on a first encrypted connect to a Server whose key is not known.
inline constexpr char TrustQuestion[] = "TrustQuestion";
}  // namespace client

namespace server {
inline constexpr char StartStopButton[] = "ButtonStartStop";
// The padlock after it: whether only trusted senders may send.
inline constexpr char TrustedOnlyButton[] = "ButtonTrustedOnly";
inline constexpr char PortLabel[] = "lbl1";
inline constexpr char PortBox[] = "EditPort";
// The log's context menu, and its entry that opens the download folder.
inline constexpr char LogMenu[] = "LogMenu";
inline constexpr char OpenDownloadsEntry[] = "OpenDownloads";
// The log menu's entry that shows this Server's key and copies it.
inline constexpr char CopyKeyEntry[] = "CopyServerKey";
// The window that asks whether a sender whose key is not known may write, and its parts.
inline constexpr char AdmissionPanel[] = "AdmissionPanel";
inline constexpr char AdmissionQuestion[] = "AdmissionQuestion";
inline constexpr char AdmissionFingerprint[] = "AdmissionFingerprint";
inline constexpr char AdmissionMore[] = "AdmissionMore";
inline constexpr char AcceptOnceButton[] = "AcceptOnce";
inline constexpr char AlwaysButton[] = "AcceptAlways";
inline constexpr char RefuseButton[] = "Refuse";
}  // namespace server

}  // namespace control_name
