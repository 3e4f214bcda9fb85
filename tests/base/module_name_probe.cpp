// Removes its own program file (the path given as its argument), as a package
// upgrade during a run would, then prints the module base name.
#include <unistd.h>

#include <cstdio>

#include "platform/process.h"

int main(int argc, char** argv)
{
    if (argc > 1 && ::unlink(argv[1]) != 0)
        return 2;
    char name[64] = {};
    platform_module_base_name(name, sizeof name);
    std::printf("%s\n", name);
    return 0;
}
