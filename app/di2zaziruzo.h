// The recovery tool's command line, console dialogue and the settings they fill.
#pragma once

#include <cstddef>

extern bool g_help;
extern bool g_erase_config;
extern int g_log_level;
extern const char* g_device;
extern const char* g_image;
extern const char* g_program_name;

constexpr const char* PRODUCT_NAME = "OVK";
constexpr int BUILD_NUMBER = 46486;
constexpr const char* BUILD_DATE = "Mar  2 2020";
constexpr size_t PORT_NAME_SIZE = 200;
constexpr size_t ANSWER_SIZE = 2; // one character and the terminator

enum ParseResult { PARSE_OK, PARSE_ERROR };

// Back to the settings before parsing (for running the parser more than once).
void reset_settings();

// Reads the arguments after the program name into the g_ settings.
ParseResult parse_args(int argc, char** argv);

// Writes the usage text to standard error.
void usage();

// Reads one answer line from standard input, trimmed of blanks and tabs; end of
// input yields an all-zero buffer. Returns true when the whole line, its line
// feed included, was taken from the input; false when the rest of a longer
// line is still waiting there.
bool read_console_line(char* buffer, int size);

// Drops whatever is left of the current input line.
void discard_console_line();

// Asks whether to go on (the erase disclaimer when erase is set); true for an
// answer beginning with y or Y. answer_line_pending tells whether the rest of
// the answer line is still waiting in standard input.
bool confirm_recovery(bool erase, bool& answer_line_pending);
