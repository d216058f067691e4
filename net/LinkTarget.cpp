#include "net/LinkTarget.h"

#include <algorithm>
#include <charconv>

#include "ui/TerminalText.h"

namespace kx {

namespace {

constexpr std::string_view kSshScheme = "ssh://";
constexpr std::string_view kUnixScheme = "unix:";
// The longest host text kept (the classic field: 259 bytes and the terminator).
constexpr std::size_t kMaxHostText = 259;

// from_chars must take every byte, so "80x", "+80", "-1" and "" all fail, as do 0 and anything
// above 65535. "2222" gives 2222. `port` is written only on success.
bool ParsePort(std::string_view digits, std::uint16_t& port)
{
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || value == 0 || value > 65535) {
        return false;
    }
    port = static_cast<std::uint16_t>(value);
    return true;
}

// A host or user name handed to ssh: nothing that ssh could take as an option or the far shell
// as a word break.
bool SafeName(std::string_view name)
{
    // A name that is empty or starts with '-' is refused.
    if (name.empty() || name.front() == '-') return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        // Control bytes, space and DEL are refused, along with the separators '/', '@', quotes and
        // backslash.
        return b <= 0x20 || b == 0x7F || c == '/' || c == '@' || c == '\'' || c == '"' || c == '\\';
    });
}

std::optional<LinkTarget> ParseSsh(std::string_view rest, std::string& error)
{
    LinkTarget target;
    target.kind = LinkTarget::Kind::Ssh;
    const auto slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    std::string_view path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    // ssh://host/~/bin/kestrelux-cli names a path under the far home, as git's ssh URLs do.
    if (path.starts_with("/~")) path.remove_prefix(1);
    // The split is at the last '@'. Any earlier '@' stays in the user name, and SafeName then
    // rejects that name.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        target.user = std::string(authority.substr(0, at));
        authority.remove_prefix(at + 1);
        if (!SafeName(target.user)) {
            error = "invalid user name in '" + ShownArgument(rest) + "'";
            return std::nullopt;
        }
    }
    // With no colon the port stays 0, so the command has no -p. "box:" leaves empty digits, which
    // ParsePort rejects.
    if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        if (!ParsePort(authority.substr(colon + 1), target.port)) {
            error = "invalid ssh port in '" + ShownArgument(rest) + "' (1 to 65535)";
            return std::nullopt;
        }
        authority = authority.substr(0, colon);
    }
    target.host = std::string(authority);
    if (!SafeName(target.host)) {
        error = "invalid host in '" + ShownArgument(rest) + "' (ssh://[USER@]HOST[:PORT][/PATH])";
        return std::nullopt;
    }
    // A lone "/" is refused. "/~" is refused too, because it was cut to "~" above.
    if (path.size() == 1 || path.find('\0') != std::string_view::npos) {
        error = "invalid program path in '" + ShownArgument(rest) + "'";
        return std::nullopt;
    }
    // No path at all means the default far program.
    target.path = path.empty() ? std::string(kDefaultFarProgram) : std::string(path);
    return target;
}

// The far program as one word of the far shell: kept as it is when it holds only plain
// characters (a leading ~ still names the far home), single-quoted otherwise.
std::string ShellWord(const std::string& word)
{
    // For example, "~/bin/x" stays unquoted so the far shell still expands "~". "my dir" becomes
    // "'my dir'". A quote inside becomes '\'' (close, escaped quote, reopen), so "a'b" becomes
    // "'a'\''b'".
    const bool plain = std::all_of(word.begin(), word.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("_./+-:=,%@~").find(c) != std::string_view::npos;
    });
    if (plain) return word;
    std::string quoted = "'";
    for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

std::optional<LinkTarget> ParseLinkTarget(std::string_view text, std::uint16_t defaultPort, bool portInText,
                                          std::string& error)
{
    // Only the empty text is caught here. Every other text reaches one of the three branches.
    if (text.empty()) {
        error = "no target given";
        return std::nullopt;
    }
    std::optional<LinkTarget> target;
    if (text.starts_with(kSshScheme)) {
        target = ParseSsh(text.substr(kSshScheme.size()), error);
    } else if (text.starts_with(kUnixScheme)) {
        const std::string_view path = text.substr(kUnixScheme.size());
        // The socket path must be 1 to 107 bytes with no NUL byte.
        if (path.empty() || path.size() > 107 || path.find('\0') != std::string_view::npos) {
            error = "invalid socket path in '" + ShownArgument(text) + "' (unix:PATH, 1 to 107 bytes)";
            return std::nullopt;
        }
        // The fields are kind, host, port, user, path and text. The port is 0 because a socket has
        // none.
        target = LinkTarget{LinkTarget::Kind::Unix, {}, 0, {}, std::string(path), {}};
    } else {
        LinkTarget tcp;
        tcp.port = defaultPort;
        std::string_view host = text;
        if (portInText) {
            // The split is at the last colon. "host:80" gives host "host" and port 80, while ":80"
            // leaves an empty host and is refused. Without portInText a colon stays part of the
            // host.
            if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
                if (!ParsePort(host.substr(colon + 1), tcp.port)) {
                    error = "invalid remote '" + ShownArgument(text) + "' (HOST or HOST:PORT)";
                    return std::nullopt;
                }
                host = host.substr(0, colon);
            }
            if (host.empty()) {
                error = "invalid remote '" + ShownArgument(text) + "' (HOST or HOST:PORT)";
                return std::nullopt;
            }
        }
        // The length is measured after any ":PORT" is removed. TCP hosts get no SafeName check.
        if (host.size() > kMaxHostText) {
            error = "the host name is longer than " + std::to_string(kMaxHostText) + " bytes";
            return std::nullopt;
        }
        tcp.host = std::string(host);
        target = std::move(tcp);
    }
    // `text` keeps the whole input, scheme included.
    if (target) target->text = std::string(text);
    return target;
}

std::vector<std::string> SshCommand(const LinkTarget& target, const std::string& sshProgram)
{
    // For user "me", host "box", port 2222 and path "~/bin/x" this gives ssh -T -o BatchMode=yes
    // -p 2222 me@box ~/bin/x serve --stdio. With -T ssh allocates no terminal, and BatchMode=yes
    // makes ssh fail rather than prompt.
    std::vector<std::string> command{sshProgram, "-T", "-o", "BatchMode=yes"};
    if (target.port != 0) command.insert(command.end(), {"-p", std::to_string(target.port)});
    command.push_back(target.user.empty() ? target.host : target.user + "@" + target.host);
    command.insert(command.end(), {ShellWord(target.path), "serve", "--stdio"});
    return command;
}

}  // namespace kx
