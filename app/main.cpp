// Entry point of vizezezazid: command line, log levels, banner, port, the run
// sequence and the closing prompt.
#include <cstdio>

#include "app/di2zaziruzo.h"
#include "app/run_sequence.h"
#include "base/diag_api.h"
#include "link/samba_link.h"
#include "platform/startup.h"

int main(int argc, char** argv)
{
    // Without its standard descriptors the port could take one of their numbers
    // and the dialogue would be written into the boot monitor's link.
    if (!platform_prepare_process()) {
        fprintf(stderr, "Cannot open /dev/null for a closed standard descriptor.\n");
        return 1;
    }
    flash_reviver::SambaLink link;
    zr_diag_set_verbose_flags(0, 0xFFFFFFFF);

    if (parse_args(argc, argv) != PARSE_OK) {
        usage();
        return 1;
    }
    if (g_help) {
        usage();
        return 0;
    }

    zr_diag_set_loglevel_all(static_cast<uint32_t>(g_log_level));
    zr_diag_set_console_loglevel(static_cast<uint32_t>(g_log_level));

    printf("Welcome to the Korvane %s Disaster Recovery utility.\n", PRODUCT_NAME);
    printf("[Version: %s build #%d, %s]\n", g_program_name, BUILD_NUMBER, BUILD_DATE);
    printf("\n");

    char port_name[PORT_NAME_SIZE] = {};
    if (g_device != nullptr) {
        snprintf(port_name, sizeof port_name, "%s", g_device);
        printf("Using serial port specified on command line: %s\n", port_name);
    } else {
        printf("Please use a USB cable to connect your %s device to this PC, then push\n", PRODUCT_NAME);
        printf("the unlabeled \"Recovery\" pinhole and hold it for at least five seconds.\n");
        printf("\n");
        printf("Enter the name of the serial port: ");
        fflush(stdout);
        read_console_line(port_name, sizeof port_name);
        printf("\n");
    }

    RunOutcome outcome = run_sequence(link, port_name);

    printf("\n");
    printf("--- Press Enter ---\n");
    fflush(stdout);
    if (outcome.answer_line_pending)
        discard_console_line();
    char answer[ANSWER_SIZE];
    read_console_line(answer, sizeof answer);
    outcome.chip.reset();
    return outcome.exit_code;
}
