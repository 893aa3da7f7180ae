// The QEMU board table itself: each board starts halted, its GDB stub answers on
// the port the fixture chose, the flash file shows at the flash base the table
// names, and stopping leaves no process behind.
#include "QemuBoard.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// A minimal RSP exchange: one packet out, one packet's payload back.
class Stub {
public:
    explicit Stub(int port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval tv{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(std::uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    }
    ~Stub() { ::close(fd_); }
    bool Connected() const { return connected_; }
    std::string Ask(const std::string &payload)
    {
        unsigned sum = 0;
        for (unsigned char c : payload)
            sum += c;
        char tail[4];
        std::snprintf(tail, sizeof tail, "#%02x", sum & 0xFF);
        const std::string packet = "$" + payload + tail;
        if (::send(fd_, packet.data(), packet.size(), MSG_NOSIGNAL) != ssize_t(packet.size()))
            return "<send failed>";
        std::string in;
        char c;
        while (::recv(fd_, &c, 1, 0) == 1) {
            if (c == '+' && in.empty())
                continue;
            in += c;
            if (in.size() >= 3 && in[in.size() - 3] == '#') {
                ::send(fd_, "+", 1, MSG_NOSIGNAL);
                const auto start = in.find('$');
                return start == std::string::npos ? in : in.substr(start + 1, in.size() - start - 4);
            }
        }
        return "<no answer>";
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

class QemuBoardTable : public ::testing::TestWithParam<QemuBoard> {};

} // namespace

TEST_P(QemuBoardTable, StartsHaltedWithItsFlashAtTheTablesAddress)
{
    const QemuBoard &board = GetParam();
    if (const std::string why = QemuMissing(board); !why.empty())
        GTEST_SKIP() << why;
    TempDir dir(std::string("qemu-table-") + board.name);
    pid_t pid;
    {
        QemuInstance q(board, dir.Path());
        pid = q.Pid();
        Stub stub(q.Port());
        ASSERT_TRUE(stub.Connected()) << q.Log();
        const std::string stop = stub.Ask("?");
        EXPECT_EQ(stop.rfind("T05", 0), 0u) << "not halted: " << stop << "\n" << q.Log();
        char m[40];
        std::snprintf(m, sizeof m, "m%x,8", board.flashBase);
        EXPECT_EQ(stub.Ask(m), "ffffffffffffffff") << q.Log();
        std::snprintf(m, sizeof m, "m%x,4", board.flashBase + board.flashSize - 4);
        EXPECT_EQ(stub.Ask(m), "ffffffff") << q.Log();
        EXPECT_TRUE(q.Running());
    }
    EXPECT_NE(::kill(pid, 0), 0) << "QEMU " << pid << " is still running";
}

INSTANTIATE_TEST_SUITE_P(Boards, QemuBoardTable, ::testing::ValuesIn(QemuBoards()),
                         [](const auto &info) { return std::string(info.param.name); });
