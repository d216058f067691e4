#pragma once

#include <sys/stat.h>

#include <fstream>
#include <string>

namespace kx::test {

// Writes `dir`/ssh, a stand-in for ssh that runs the far command here: it notes its arguments
// beside itself (`dir`/argv), skips the options and the host, and hands the rest to a shell as
// sshd would. Returns its path.
inline std::string WriteStandInSsh(const std::string& dir)
{
    const std::string path = dir + "/ssh";
    std::ofstream script(path);
    script << "#!/bin/sh\n"
              "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/argv\"\n"
              "while [ $# -gt 0 ]; do\n"
              "  case \"$1\" in -T) shift ;; -o|-p) shift 2 ;; *) break ;; esac\n"
              "done\n"
              "shift\n"
              "exec /bin/sh -c \"$*\"\n";
    script.close();
    static_cast<void>(::chmod(path.c_str(), 0755));
    return path;
}

}  // namespace kx::test
