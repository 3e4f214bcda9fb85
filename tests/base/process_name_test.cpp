// The program name of log records and the event log's identity when the
// program file is replaced during a run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

TEST(ModuleName, StaysWhenTheProgramFileIsRemoved)
{
    char dir[] = "/tmp/module_name_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    const std::string copy = std::string(dir) + "/upgraded-tool";
    {
        std::ifstream in(MODULE_NAME_PROBE_PATH, std::ios::binary);
        std::ofstream out(copy, std::ios::binary);
        out << in.rdbuf();
    }
    ASSERT_EQ(0, chmod(copy.c_str(), 0755));

    FILE* p = popen(("'" + copy + "' '" + copy + "'").c_str(), "r");
    ASSERT_NE(nullptr, p);
    char line[128] = {};
    const bool got = fgets(line, sizeof line, p) != nullptr;
    const int status = pclose(p);
    unlink(copy.c_str());
    rmdir(dir);
    ASSERT_TRUE(got);
    EXPECT_EQ(0, status);
    EXPECT_STREQ("upgraded-tool\n", line);
}
