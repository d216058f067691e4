#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace kx {

class CKestreluxDoc;

// kestrelux-cli serve [OPTIONS]: args include the word "serve". Serves until SIGINT or SIGTERM
// (or, with --stdio, until the peer on standard input and output leaves).
[[nodiscard]] int RunServe(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// --remote: links `doc` to the target text and waits until the link stands and the peer has said
// what it speaks. 0, or the exit status after one line on err saying why it cannot be used.
[[nodiscard]] int OpenRemote(CKestreluxDoc& doc, const std::string& targetText, std::ostream& err);

}  // namespace kx
