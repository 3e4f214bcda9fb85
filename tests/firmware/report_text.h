// The reader's report lines as a test reads them back from the stream they
// were written to.
#pragma once

#include <cstdio>
#include <string>

// The whole of f, from its start.
inline std::string readAll(FILE* f)
{
    std::string text;
    rewind(f);
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
        text.append(buf, n);
    return text;
}
