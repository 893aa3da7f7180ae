// The QEMU board table itself: each board starts halted, its GDB stub answers on
// the port the fixture chose, the flash file shows at the flash base the table
// names, and stopping leaves no process behind.
#include "QemuBoard.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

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
        RspClient stub(q.Port());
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
