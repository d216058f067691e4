#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

// Where a client links to, from the text the user gives (the connect dialog, --remote):
//   ssh://[USER@]HOST[:PORT][/PATH-TO-CLI]  an instance started on HOST by ssh, over its pipes
//   unix:PATH                              a server on a Unix-domain socket of this machine
//   HOST or HOST:PORT                      a server on TCP
struct LinkTarget {
    enum class Kind { Tcp, Unix, Ssh };
    Kind kind = Kind::Tcp;
    std::string host;           // Tcp, Ssh
    std::uint16_t port = 0;     // Tcp; Ssh: 0 leaves ssh's own default
    std::string user;           // Ssh, may be empty
    std::string path;           // Unix: the socket; Ssh: the far program (kestrelux-cli)
    std::string text;           // as given, for the status pane and messages
};

inline constexpr std::string_view kDefaultFarProgram = "kestrelux-cli";

// `portInText`: whether a TCP text may carry ":PORT" (the command line); otherwise the whole text
// is the host, as the classic dialog takes it. `defaultPort` for a TCP text without one. nullopt
// with the reason in `error` for a text that names no target.
[[nodiscard]] std::optional<LinkTarget> ParseLinkTarget(std::string_view text, std::uint16_t defaultPort,
                                                        bool portInText, std::string& error);

// The command that starts the far end of an ssh target:
//   ssh -T -o BatchMode=yes [-p PORT] [USER@]HOST PATH-TO-CLI serve --stdio
// The far program is quoted for the far shell when it needs it.
[[nodiscard]] std::vector<std::string> SshCommand(const LinkTarget& target, const std::string& sshProgram);

}  // namespace kx
