// romwrite-cli: the flash operations of Romwrite without a window, for scripts
// and production lines. The same description files, settings, setups, target
// set-up, engine and operation controllers as the window; only the tick loop
// is its own.
#include "CliRun.h"

#include <CLI/CLI.hpp>

#include <iostream>

int main(int argc, char **argv)
{
    CliRequest req;
    CLI::App app{"romwrite-cli: program, verify, erase, check and read back NOR flash through a debug probe, "
                 "with the setups of Romwrite"};
    app.set_version_flag("--version", std::string("romwrite-cli ") + ROMWRITE_VERSION);
    app.add_option("--config", req.config, "Setup to use (*.crv); default: the one the settings file names")
        ->check(CLI::ExistingFile);
    app.add_option("--settings", req.settings,
                   "Settings file to read instead of the program folder's burnmate.ini")
        ->check(CLI::ExistingFile);
    app.add_flag("--json", req.json, "One JSON object per line on standard output");
    app.add_option("--gdb", req.gdb,
                   "Program through a GDB server (libromwrite-gdb.so) at HOST:PORT or on a serial device "
                   "(/dev/ttyACM0) for this run; default: the probe the settings choose");
    app.add_option("--gdb-server", req.gdbServer,
                   "GDB server profile of gdbservers.ini: qemu, openocd, pyocd, jlink, bmp (default: the settings' "
                   "profile, else the library's defaults)");
    app.require_subcommand(1);

    auto *reset = app.add_subcommand("reset", "Reset and halt the target");
    auto *id = app.add_subcommand("id", "Expected and read manufacturer and device codes (exit 2 when they differ)");

    auto *program = app.add_subcommand("program", "Program a file (S-record, Intel hex, ELF) into flash");
    program->add_option("FILE", req.file, "Program file")->required()->check(CLI::ExistingFile);
    program->add_flag("--erase", req.erase, "Erase the sectors the file touches first");
    program->add_option("--start", req.start, "Start Programming At (default: as the dialog chooses it)");
    program->add_flag("--skip-unchanged", req.skipUnchanged,
                      "Leave sectors that already hold the file's data alone (neither erased nor programmed)");

    auto *verify = app.add_subcommand("verify", "Compare flash with a file (exit 2 on a mismatch)");
    verify->add_option("FILE", req.file, "Program file")->required()->check(CLI::ExistingFile);
    verify->add_option("--start", req.start, "Start Verifying At");

    auto *erase = app.add_subcommand("erase", "Erase the whole chip (default) or a range of sectors");
    auto *chip = erase->add_flag("--chip", req.chip, "Erase the entire chip");
    erase->add_option("--sectors", req.sectors, "Sectors A or A-B, numbered from 1")->excludes(chip);

    auto *blank = app.add_subcommand("blank-check", "Check flash for erased bytes (exit 2 when not blank)");
    blank->add_option("--sectors", req.sectors, "Sectors A or A-B (default: the entire chip)");
    auto *checksum = app.add_subcommand("checksum", "Sum the bytes of flash");
    checksum->add_option("--sectors", req.sectors, "Sectors A or A-B (default: the entire chip)");

    auto *upload = app.add_subcommand("upload", "Read flash back into an S-record file");
    upload->add_option("FILE", req.file, "S-record file to write")->required();
    upload->add_option("--from", req.from, "First address")->required();
    upload->add_option("--to", req.to, "Last address")->required();

    auto *fill = app.add_subcommand("fill", "Fill a flash range with a value");
    fill->add_option("--value", req.value, "Value")->required();
    fill->add_option("--size", req.size, "Value size in bits")->required()->check(CLI::IsMember({"8", "16", "32"}));
    fill->add_option("--from", req.from, "First address")->required();
    fill->add_option("--to", req.to, "Last address")->required();

    auto *protect = app.add_subcommand("protect", "Show or set sector protection");
    auto *show = protect->add_flag("--show", req.show, "List the protected sectors");
    auto *pchip = protect->add_flag("--chip", req.chip, "Protect the entire chip")->excludes(show);
    protect->add_option("--sectors", req.sectors, "Protect sectors A or A-B")->excludes(show)->excludes(pchip);
    protect->add_flag("--yes", req.yes, "Do not ask for confirmation");

    auto *memory = app.add_subcommand("memory", "Show 256 bytes of target memory as the memory view does");
    memory->add_option("ADDR", req.from, "Starting address")->required();
    memory->add_option("--size", req.size, "Unit size in bits")->check(CLI::IsMember({"8", "16", "32"}));

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        const int rc = app.exit(e);
        return rc == 0 ? 0 : kExitUsage;
    }
    for (auto *sub : app.get_subcommands())
        req.command = sub->get_name();
    if (req.command == "protect" && !req.show && !req.chip && req.sectors.empty()) {
        std::cerr << "protect: give --show, --chip or --sectors RANGE\n";
        return kExitUsage;
    }
    (void)reset, (void)id, (void)blank, (void)checksum;
    return RunCli(req, argv[0]);
}
