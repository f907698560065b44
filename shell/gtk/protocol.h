#pragma once
// The messages between the web-process extension and the shell. Shared by
// both sides; no GTK or WebKit types here.
//
//   call   web process -> view   "(sss)"  top document address, command name as a JSON string,
//                                           arguments as JSON
//   reply  view -> web process   "(bs)"   true with the JSON answer, or false with the error text

namespace shell::gtk::protocol {

inline constexpr const char* kCallMessage = "tavrenhold.call";
inline constexpr const char* kCallFormat = "(sss)";
inline constexpr const char* kReplyMessage = "tavrenhold.reply";
inline constexpr const char* kReplyFormat = "(bs)";

// The folder that holds the extension module, and its name. A build tree has the
// folder next to the program; an installed program (bin/) has it in its own
// folder under lib/ beside bin/, so the package can be put under any prefix.
inline constexpr const char* kExtensionFolder = "tavrenhold-web-extension";
inline constexpr const char* kInstalledExtensionFolder = "../lib/tavrenhold-desktop/web-extension";
inline constexpr const char* kExtensionModule = "libtavrenhold_web_extension.so";

}  // namespace shell::gtk::protocol
