/*
 * Fills the run's settings from the command line, prints the usage text and runs the console
 * dialogue. parse_args writes the g_ globals that later steps read, and reset_settings restores
 * their starting values for another parse. read_console_line serves every typed answer.
 * confirm_recovery reports through answer_line_pending whether discard_console_line must clear the
 * rest of a line before the next prompt.
 */
#include "app/di2zaziruzo.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "app/app_log.h"

bool g_help = false;
bool g_erase_config = false;
int g_log_level = DIAG_LOG_WRN;
const char* g_device = nullptr;
const char* g_image = nullptr;
const char* g_program_name = "vizezezazid"; // constant-initialised before any code runs

namespace {

struct LevelWord {
    const char* word;
    int level;
};

const LevelWord kLevelWords[] = {
    {"error", DIAG_LOG_ERR}, {"err", DIAG_LOG_ERR},  {"warning", DIAG_LOG_WRN}, {"warn", DIAG_LOG_WRN},
    {"info", DIAG_LOG_INF},  {"debug", DIAG_LOG_DBG}, {"trace", DIAG_LOG_TRC},
};

// Matching ignores case, so "WARN" gives the warning level; on no match, level is left as it was.
bool level_from_word(const char* word, int& level)
{
    for (const LevelWord& w : kLevelWords) {
        if (strcasecmp(word, w.word) == 0) {
            level = w.level;
            return true;
        }
    }
    return false;
}

} // namespace

void reset_settings()
{
    g_help = false;
    g_erase_config = false;
    g_log_level = DIAG_LOG_WRN;
    g_device = nullptr;
    g_image = nullptr;
}

ParseResult parse_args(int argc, char** argv)
{
    // Options are taken left to right up to the first word without a leading dash. That word
    // becomes the device, the next word the image, and nothing after them is examined. An empty
    // word also counts as the device.
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg[0] != '-') {
            g_device = arg;
            if (i + 1 < argc)
                g_image = argv[i + 1];
            return PARSE_OK;
        }
        // Help ends parsing at once, so a bad option after it goes unreported.
        if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
            g_help = true;
            return PARSE_OK;
        }
        if (strcmp(arg, "--erase-config") == 0) {
            g_erase_config = true;
        } else if (strcmp(arg, "-l") == 0) {
            if (i + 1 >= argc) {
                APP_LOG(DIAG_LOG_ERR, 0, 0, "Missing argument for -l.");
                return PARSE_ERROR;
            }
            ++i;
            if (!level_from_word(argv[i], g_log_level)) {
                APP_LOG(DIAG_LOG_ERR, 0, 0, "Invalid argument for -l: %s.", argv[i]);
                return PARSE_ERROR;
            }
        } else {
            APP_LOG(DIAG_LOG_ERR, 0, 0, "Invalid option: %s", arg);
            return PARSE_ERROR;
        }
    }
    return PARSE_OK;
}

void usage()
{
    fprintf(stderr, "Usage:\n");
    fprintf(stderr, "  %s [OPTIONS] [DEVICE [IMAGE]]\n", g_program_name);
    fprintf(stderr,
            "\n"
            "Options:\n"
            "  -h, --help        Show this message and exit\n"
            "  -l LOGLEVEL       Set log level: error, warn (default), info, debug or trace\n"
            "  --erase-config    Full factory reset, erase all user data from device\n"
            "\n"
            "Arguments:\n"
            "  DEVICE            Serial port to device in SAM-BA mode\n"
            "  IMAGE             Firmware image to upload to device\n");
}

bool read_console_line(char* buffer, int size)
{
    if (size <= 0)
        return false;
    if (fgets(buffer, size, stdin) == nullptr) {
        // End of input leaves an empty string and reports nothing pending.
        memset(buffer, 0, static_cast<size_t>(size));
        return true;
    }
    // This is judged before trimming removes the line feed. With a two-byte buffer, "yes" yields
    // "y" and false, leaving "es" and the line feed queued; an empty line yields "" and true.
    bool whole_line = strchr(buffer, '\n') != nullptr;
    buffer[strcspn(buffer, "\n")] = '\0';
    // A carriage return anywhere ends the text there, not only at the end.
    buffer[strcspn(buffer, "\r")] = '\0';
    size_t start = strspn(buffer, " \t");
    // Shifts the text and its terminator down over leading blanks. With a two-byte buffer, " y"
    // keeps only the blank and ends up empty.
    memmove(buffer, buffer + start, strlen(buffer + start) + 1);
    size_t len = strlen(buffer);
    while (len > 0 && (buffer[len - 1] == ' ' || buffer[len - 1] == '\t'))
        buffer[--len] = '\0';
    return whole_line;
}

void discard_console_line()
{
    int c;
    // With nothing pending, this would wait for and swallow a whole new line. It is therefore
    // called only when a partial line is known to be queued.
    do {
        c = getchar();
    } while (c != EOF && c != '\n');
}

bool confirm_recovery(bool erase, bool& answer_line_pending)
{
    if (erase) {
        printf("I understand that by completing this operation all logs, reliability data,\n"
               "and active energy data (kWh) stored on the unit will be irretrievably lost.\n"
               "I understand that this utility may only be used to restore the firmware\n"
               "of the unit and to wipe the unit of all user configuration data and logs.\n"
               "I understand that Korvane may charge for repairing a unit that was wiped\n"
               "with this utility and returned to Korvane, and that Korvane may not be\n"
               "able to find the root cause of a failure of such a unit, since the logs\n"
               "and reliability data needed for that are erased by this operation.\n"
               "If in doubt, do not go on: contact Korvane technical support before\n"
               "erasing the unit.\n"
               "\n"
               "Do you really want to erase all user data [y/n]? ");
    } else {
        printf("Do you want to start the recovery procedure [y/n]? ");
    }
    fflush(stdout);
    char answer[ANSWER_SIZE];
    // Only the first typed character fits. The rest of a longer line stays queued and is reported
    // here, not discarded.
    answer_line_pending = !read_console_line(answer, sizeof answer);
    printf("\n");
    return answer[0] == 'y' || answer[0] == 'Y';
}
