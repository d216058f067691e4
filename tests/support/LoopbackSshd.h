/*
 * Runs a private sshd for tests, together with an ssh wrapper that talks only to it. The
 * constructor makes a host key and a user key in a temporary directory, authorizes the user key,
 * and writes a client config and a wrapper script. It then calls Start up to three times. Start
 * probes for a free port, writes the server config, forks sshd in the foreground and polls the
 * port until it accepts a connection, which is the only point where pid_ is set; a child that dies
 * or never answers leaves its log in error_. The destructor stops and reaps the child only when
 * pid_ was set.
 */
#pragma once

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/Socket.h"
#include "support/LoopbackPeer.h"
#include "support/TempDir.h"

namespace kx::test {

// A real OpenSSH server of its own on 127.0.0.1, for this user, with keys made for it alone; and
// `SshProgram()`, an ssh that uses them and nothing of the user's own configuration. Ready() is
// false with a reason when it could not start; Installed() says whether sshd is there at all.
class LoopbackSshd {
public:
    static constexpr const char* kSshd = "/usr/sbin/sshd";

    [[nodiscard]] static bool Installed()
    {
        // All three programs must exist and be executable for this to be true.
        return ::access(kSshd, X_OK) == 0 && ::access("/usr/bin/ssh-keygen", X_OK) == 0 &&
               ::access("/usr/bin/ssh", X_OK) == 0;
    }

    LoopbackSshd()
    {
        const passwd* me = ::getpwuid(::getuid());
        if (me == nullptr || dir_.Path().empty()) {
            error_ = "no user name or no directory";
            return;
        }
        user_ = me->pw_name;
        const std::string d = dir_.Path();
        // The keys have an empty passphrase, so neither sshd nor ssh prompts; the user key's
        // public half becomes the only authorized key.
        if (!Run("/usr/bin/ssh-keygen -q -t ed25519 -N '' -f '" + d + "/host_key'") ||
            !Run("/usr/bin/ssh-keygen -q -t ed25519 -N '' -f '" + d + "/user_key'") ||
            !Run("cp '" + d + "/user_key.pub' '" + d + "/authorized_keys'")) {
            error_ = "ssh-keygen failed";
            return;
        }
        // sshd run by root wants its privilege-separation directory.
        if (::geteuid() == 0 && ::mkdir("/run/sshd", 0755) != 0 && errno != EEXIST) {
            error_ = "cannot make /run/sshd";
            return;
        }
        // accept-new stores the server's host key in a known_hosts file inside this directory on
        // first contact, so no prompt appears and the user's own file is untouched; IdentitiesOnly
        // stops ssh from offering any other key.
        Write(d + "/ssh_config", "Host *\n"
                                 "  IdentityFile " + d + "/user_key\n"
                                 "  IdentitiesOnly yes\n"
                                 "  UserKnownHostsFile " + d + "/known_hosts\n"
                                 "  StrictHostKeyChecking accept-new\n"
                                 "  ConnectTimeout 10\n"
                                 "  LogLevel ERROR\n");
        // exec replaces the shell and passes every argument through unchanged, adding -F so only
        // the config written above is read.
        Write(d + "/ssh", "#!/bin/sh\nexec /usr/bin/ssh -F '" + d + "/ssh_config' \"$@\"\n");
        static_cast<void>(::chmod((d + "/ssh").c_str(), 0755));
        // A port taken between the probe and sshd's bind is tried again with another.
        for (int attempt = 0; attempt < 3 && pid_ < 0; ++attempt) Start();
    }
    ~LoopbackSshd()
    {
        // pid_ is positive only after sshd has answered, so after a failed start there is nothing
        // to kill here.
        if (pid_ > 0) {
            static_cast<void>(::kill(pid_, SIGTERM));
            static_cast<void>(::waitpid(pid_, nullptr, 0));
        }
    }
    LoopbackSshd(const LoopbackSshd&) = delete;
    LoopbackSshd& operator=(const LoopbackSshd&) = delete;

    [[nodiscard]] bool Ready() const { return pid_ > 0; }
    [[nodiscard]] const std::string& Error() const { return error_; }
    [[nodiscard]] const std::string& User() const { return user_; }
    [[nodiscard]] int Port() const { return port_; }
    [[nodiscard]] std::string SshProgram() const { return dir_.Path() + "/ssh"; }
    [[nodiscard]] const std::string& Dir() const { return dir_.Path(); }
    // ssh://USER@127.0.0.1:PORT/PATH for the instance at `path`.
    [[nodiscard]] std::string Url(const std::string& user, const std::string& path) const
    {
        return "ssh://" + user + "@127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    // std::system runs the command through the shell; only an exit status of zero counts as
    // success.
    static bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }
    static void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

    void Start()
    {
        {
            // A port the kernel just gave out, let go again for sshd to bind.
            std::string why;
            const UniqueFd probe = ListenTcp({0x7F000001, 0}, why);
            // The probe socket closes at the end of this block, which frees the port for sshd to
            // bind.
            port_ = probe.Valid() ? LocalEndpoint(probe.Get()).port : 0;
        }
        if (port_ == 0) {
            error_ = "no free port";
            return;
        }
        const std::string d = dir_.Path();
        // StrictModes no accepts the temporary directory's permissions, PidFile none keeps sshd
        // from writing a pid file, and with passwords, keyboard-interactive and PAM off, only the
        // generated key can log in.
        Write(d + "/sshd_config", "ListenAddress 127.0.0.1\n"
                                  "Port " + std::to_string(port_) + "\n"
                                  "HostKey " + d + "/host_key\n"
                                  "AuthorizedKeysFile " + d + "/authorized_keys\n"
                                  "PasswordAuthentication no\n"
                                  "KbdInteractiveAuthentication no\n"
                                  "UsePAM no\n"
                                  "StrictModes no\n"
                                  "PidFile none\n"
                                  "UseDNS no\n"
                                  "PermitRootLogin prohibit-password\n");
        const std::string config = d + "/sshd_config";
        const std::string log = d + "/sshd.log";
        const pid_t pid = ::fork();
        // -D keeps sshd in the foreground, so the forked pid is the server itself, and -E sends
        // its log to a file that Failed reads; _exit after a failed exec keeps the child from
        // going on into the parent's code.
        if (pid == 0) {
            ::execl(kSshd, kSshd, "-D", "-f", config.c_str(), "-E", log.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (pid < 0) {
            error_ = "cannot start sshd";
            return;
        }
        // Up within ten seconds, or it is not coming.
        for (int i = 0; i < 200; ++i) {
            // Each round tries one connection; 200 rounds of 50 ms give the ten-second bound.
            if (RawPeer().Connect(static_cast<std::uint16_t>(port_))) {
                pid_ = pid;
                return;
            }
            int status = 0;
            // A child that has already exited, for instance because the port was taken, ends this
            // attempt, and the constructor's loop may try again with another port.
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                Failed(log);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // On time-out the child is stopped and reaped before its log is reported.
        static_cast<void>(::kill(pid, SIGTERM));
        static_cast<void>(::waitpid(pid, nullptr, 0));
        Failed(log);
    }

    void Failed(const std::string& log)
    {
        std::ifstream in(log);
        // The whole log is appended to the reason.
        error_ = "sshd did not start: " + std::string(std::istreambuf_iterator<char>(in), {});
    }

    TempDir dir_{"kx-sshd"};
    std::string user_;
    std::string error_;
    int port_ = 0;
    // Stays -1 until sshd accepts a connection; the constructor's retry loop tests it.
    pid_t pid_ = -1;
};

}  // namespace kx::test
