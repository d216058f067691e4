// Bytes moved from a socket to an output inside the kernel: what each kind of output takes, and
// what it leaves for the caller to take back.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

#include "platform/PassPipe.h"
#include "platform/UniqueFd.h"
#include "support/TempDir.h"

namespace kx {
namespace {

struct Pair {
    UniqueFd from;
    UniqueFd to;
};

Pair SocketPair()
{
    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0) return {};
    return {UniqueFd(ends[0]), UniqueFd(ends[1])};
}

std::string FileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

enum class Output { File, AppendedFile, DevFull, UnreadPipe };

struct OutputCase {
    const char* name;
    Output output;
    int outError;  // what the output says
};

void PrintTo(const OutputCase& c, std::ostream* os)
{
    *os << c.name;
}

class PassPipeOutputs : public ::testing::TestWithParam<OutputCase> {};

TEST_P(PassPipeOutputs, MovesWhatIsThereAndLeavesWhatTheOutputRefusesToTakeBack)
{
    const OutputCase& c = GetParam();
    const bool takesTheBytes = c.output == Output::File;
    test::TempDir dir("kx-pass");
    const std::string path = dir.Path() + "/out";
    UniqueFd out;
    switch (c.output) {
        case Output::File:
        case Output::AppendedFile:
            out.Reset(::open(path.c_str(),
                             O_WRONLY | O_CREAT | O_CLOEXEC | (c.output == Output::File ? O_TRUNC : O_APPEND), 0600));
            break;
        case Output::DevFull:
            out.Reset(::open("/dev/full", O_WRONLY | O_CLOEXEC));
            break;
        case Output::UnreadPipe: {
            int ends[2] = {-1, -1};
            ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
            ::close(ends[0]);
            out.Reset(ends[1]);
            break;
        }
    }
    ASSERT_TRUE(out.Valid());
    // A write to a pipe nobody reads raises SIGPIPE before it fails.
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    Pair link = SocketPair();
    ASSERT_TRUE(link.from.Valid());
    std::vector<std::uint8_t> bytes(100000);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{7});
    ASSERT_EQ(::write(link.to.Get(), bytes.data(), 70000), 70000);

    PassPipe pipe;
    // At most what is asked, of what is there.
    const PassPipe::Moved first = pipe.Move(link.from.Get(), out.Get(), 50000);
    EXPECT_EQ(first.in, 50000u);
    EXPECT_EQ(first.inError, 0);
    EXPECT_EQ(first.outError, c.outError);
    EXPECT_EQ(first.out, takesTheBytes ? first.in : 0u);
    std::vector<std::uint8_t> back(first.in - first.out);
    ASSERT_TRUE(pipe.TakeBack(back.data(), back.size()));
    EXPECT_TRUE(std::equal(back.begin(), back.end(), bytes.begin() + static_cast<std::ptrdiff_t>(first.out)));

    const PassPipe::Moved rest = pipe.Move(link.from.Get(), out.Get(), 50000);
    EXPECT_EQ(rest.in, 20000u) << "only what was there";
    std::vector<std::uint8_t> restBack(rest.in - rest.out);
    ASSERT_TRUE(pipe.TakeBack(restBack.data(), restBack.size()));
    // Nothing there yet, then the end.
    const PassPipe::Moved none = pipe.Move(link.from.Get(), out.Get(), 50000);
    EXPECT_EQ(none.in, 0u);
    EXPECT_EQ(none.inError, EAGAIN);
    EXPECT_FALSE(none.ended);
    link.to.Reset();
    const PassPipe::Moved ended = pipe.Move(link.from.Get(), out.Get(), 50000);
    EXPECT_EQ(ended.in, 0u);
    EXPECT_TRUE(ended.ended);
    std::signal(SIGPIPE, previous);
    if (takesTheBytes) {
        const std::string text = FileText(path);
        ASSERT_EQ(text.size(), 70000u);
        EXPECT_EQ(0, std::memcmp(text.data(), bytes.data(), text.size()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, PassPipeOutputs,
    ::testing::Values(OutputCase{"AFile", Output::File, 0}, OutputCase{"AFileOpenedToAppend", Output::AppendedFile, EINVAL},
                      OutputCase{"ADeviceThatCannotBeSplicedTo", Output::DevFull, EINVAL},
                      OutputCase{"APipeNobodyReads", Output::UnreadPipe, EPIPE}),
    [](const ::testing::TestParamInfo<OutputCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace kx
