// romwrite-cli: the flash operations of Romwrite without a window, for scripts
// and production lines. The same description files, settings, setups, target
// set-up, engine and operation controllers as the window; only the tick loop
// is its own.
#include "BuildInfo.h"
#include "CliRun.h"
#include "Console.h"
#include "Nearest.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <vector>

namespace {

// Walks from the given command up through its parents to the root and collects every long option
// name with "--" prepended. Because fallthrough lets the top-level options appear after the
// command, a mistyped option may belong to either level, so both sets of names are offered for
// matching.
std::vector<std::string> OptionNames(const CLI::App &app)
{
    std::vector<std::string> names;
    for (const CLI::App *a = &app; a; a = a->get_parent())
        for (const CLI::Option *o : a->get_options())
            for (const auto &l : o->get_lnames())
                names.push_back("--" + l);
    return names;
}

// "did you mean ...?" for the words CLI11 did not expect.
std::string Suggestion(const CLI::App &app, const std::vector<std::string> &extras)
{
    // The empty filter makes CLI11 return every subcommand, not just the ones given, so an unknown
    // command word is compared with all command names.
    std::vector<std::string> commands;
    for (const CLI::App *sub : app.get_subcommands({}))
        commands.push_back(sub->get_name());
    // Without a filter, only the commands that were parsed are returned. chosen ends as the last
    // of them, or as the app itself when none was parsed. Option suggestions then come from that
    // command and, through OptionNames, from the global options.
    const CLI::App *chosen = &app;
    for (CLI::App *sub : app.get_subcommands())
        chosen = sub;
    // The words are tried in order, and the first one with a near name decides the hint; the later
    // words are not looked at. For an option, the "=value" part is cut off first, so "--sectros=2"
    // is matched as "--sectros". A word without a leading "-" is matched against the command names
    // instead.
    for (const auto &word : extras) {
        const bool option = word.rfind("-", 0) == 0;
        const std::string key = option ? word.substr(0, word.find('=')) : word;
        const std::string near = Nearest(key, option ? OptionNames(*chosen) : commands);
        // An empty result means no name was near enough. For "--sectros" (9 characters), Nearest's
        // limit is max(2, 9/3) + 1 = 4. Its edit distance to "--sectors" is 2, so that name is
        // offered.
        if (!near.empty())
            return word + ": did you mean " + near + "?";
    }
    return {};
}

// This is the footer of the top-level --help output, added through app.footer below.
const char *const kExitStatuses = R"(
Exit status:
  0    success
  1    the operation failed (probe, target, flash or set-up)
  2    a difference was found (verify mismatch, blank check found data, other chip codes)
  3    bad usage, an invalid setup or an unreadable input file
  130  interrupted (Ctrl-C or SIGTERM): the target was stopped

Options may come before or after the command. With --json every line of standard
output is one JSON object; the last is the result (see the README).)";

// A number option given with nothing in it (--sectors "" from an empty shell
// variable) is refused, not taken as left out: that would erase or check the
// entire chip, or place a file at its own address.
const CLI::Validator kGiven(
    [](std::string &text) {
        // The check refuses only text that is empty or holds nothing but spaces and tabs. In
        // CLI11, an empty return passes and any other return becomes the error message. So "" and
        // "  " are refused, while " 0x10" is handed on to the option's own conversion.
        return text.find_first_not_of(" \t") == std::string::npos ? std::string("no value given") : std::string();
    },
    "", "GIVEN");

} // namespace

// Builds one CLI11 tree in which every option and command writes into the same CliRequest. It then
// parses the arguments and turns a parse failure into a usage result, either as text on standard
// error or as one JSON object. A request that parsed is handed whole to RunCli.
int main(int argc, char **argv)
{
    CatchInterrupts();
    CliRequest req;
    CLI::App app{"romwrite-cli: program, verify, erase, check and read back NOR flash through a debug probe, "
                 "with the setups of Romwrite"};
    // The version text joins the build's version and commit. CLI11 throws CallForVersion for it,
    // and the first catch group below handles that.
    app.set_version_flag("--version", std::string("romwrite-cli ") + ROMWRITE_VERSION + " (" + kBuildCommit + ")");
    // With fallthrough, an option the command does not know is passed up to the top-level app.
    // That is what lets "--config" and the other global options come after the command, as the
    // footer promises.
    app.fallthrough();
    app.footer(kExitStatuses);
    // ExistingFile is checked during parsing, so a missing setup file is a ParseError and ends as
    // a usage result below, before RunCli runs.
    app.add_option("--config", req.config, "Setup to use (*.crv); default: the one the settings file names")
        ->check(CLI::ExistingFile);
    app.add_option("--settings", req.settings,
                   "Settings file to read instead of the program folder's burnmate.ini")
        ->check(CLI::ExistingFile);
    app.add_flag("--json", req.json, "One JSON object per line on standard output, the result last");
    app.add_option("--gdb", req.gdb,
                   "Program through a GDB server (libromwrite-gdb.so) at HOST:PORT or on a serial device "
                   "(/dev/ttyACM0) for this run; default: the probe the settings choose");
    app.add_option("--gdb-server", req.gdbServer,
                   "GDB server profile of gdbservers.ini: qemu, openocd, pyocd, jlink, bmp (default: the settings' "
                   "profile, else the library's defaults)");
    // The probe for this run, as Configuration > Communications would set it.
    app.add_option("--method", req.method,
                   "Probe communication method for this run (USB, mxBrontel Ethernet, ...; default: the settings')");
    app.add_option("--port", req.port, "Probe port of the method: USB0-USB15, LPT1-LPT3, a serial device");
    app.add_option("--address", req.address, "IP address of an Ethernet probe");
    app.add_option("--ip-port", req.ipPort, "IP port of an Ethernet probe")->check(kGiven);
    app.add_option("--baud", req.baud, "Baud rate of a serial probe")->check(kGiven);
    app.add_option("--clock", req.clock, "Debug port clock: 1 (fastest) to 8")->check(kGiven);
    // A setup without a .crv file, as the CPU and Flash tabs build it.
    auto *cpuOption = app.add_option("--cpu", req.cpu, "CPU (cpu.ini name, see `list cpus`) instead of a setup file");
    // This option and the ones after it up to --swapped need --cpu, because they describe a setup
    // built without a .crv file. Giving any of them alone is a parse error.
    app.add_option("--flash", req.flash, "Flash device (flash.ini name, see `list flashes`)")->needs(cpuOption);
    app.add_option("--ram", req.ram, "Target RAM address the flash driver runs in")->check(kGiven)->needs(cpuOption);
    app.add_option("--flash-base", req.flashBase, "Address of the flash")->check(kGiven)->needs(cpuOption);
    app.add_option("--flash-width", req.flashWidth,
                   "Chip data width in bits (default: the device's widest)")->check(kGiven)->needs(cpuOption);
    app.add_option("--chips", req.chips, "Chips side by side on the bus (default 1)")
        ->check(CLI::IsMember({"1", "2", "4"}))->needs(cpuOption);
    app.add_option("--cpu-endian", req.cpuEndian, "CPU byte order where it has a choice (default: the CPU's)")
        ->check(CLI::IsMember({"big", "little"}))->needs(cpuOption);
    app.add_flag("--swapped", req.swapped, "The flash is wired in the other byte order (Endian Changed)")
        ->needs(cpuOption);
    // Exactly one command must be named. When none is recognized, CLI11 reports "subcommand is
    // required", and the catch below turns that into an "Unknown command" message.
    app.require_subcommand(1);

    auto *reset = app.add_subcommand("reset", "Reset and halt the target (--run: let it run)");
    // reset's --run and program's --reset-run both set req.run, so RunCli sees a single flag for
    // both.
    reset->add_flag("--run", req.run, "Let the target run from its reset vector after the reset");
    reset->footer("\nExamples:\n  romwrite-cli reset\n  romwrite-cli reset --run");
    auto *id = app.add_subcommand("id", "Expected and read manufacturer and device codes (exit 2 when they differ)");
    id->footer("\nExample:\n  romwrite-cli --config board.crv id");

    // Program and Verify read the same kinds of file.
    const auto addFileFormat = [&req](CLI::App *command) {
        command->add_option("--format", req.format, "File format: srec, hex, elf, bin (default: read from the file; "
                                                    "*.bin is raw binary)")
            ->check(CLI::IsMember({"srec", "hex", "elf", "bin"}));
        command->add_option("--base", req.base, "Address of a raw binary file's first byte")->check(kGiven);
    };
    auto *program = app.add_subcommand("program", "Program a file (S-record, Intel hex, ELF) into flash");
    // A missing FILE is a RequiredError and becomes a usage result. ExistingFile also refuses a
    // path that does not exist.
    program->add_option("FILE", req.file, "Program file")->required()->check(CLI::ExistingFile);
    program->add_flag("--erase", req.erase, "Erase the sectors the file touches first");
    program->add_option("--start", req.start,
                        "Put the file's first data byte at ADDR, the rest after it (default: where the file says)")->check(kGiven);
    program->add_flag("--skip-unchanged", req.skipUnchanged,
                      "Leave sectors that already hold the file's data alone (neither erased nor programmed)");
    program->add_flag("--no-id-check", req.noIdCheck, "Do not read the chips' codes before writing");
    program->add_flag("--reset-run", req.run, "Reset the target afterwards and let it run");
    addFileFormat(program);
    program->footer("\nThe chips' codes are read first: other codes end the run with exit 2, nothing written.\n"
                    "Data outside the flash is refused (exit 3).\n\nExamples:\n"
                    "  romwrite-cli program --erase firmware.s19\n"
                    "  romwrite-cli program --erase --skip-unchanged --reset-run firmware.hex\n"
                    "  romwrite-cli program --start 0x10000 image.elf\n"
                    "  romwrite-cli program --erase --base 0x40000 app.bin");

    auto *verify = app.add_subcommand("verify", "Compare flash with a file (exit 2 on a mismatch)");
    verify->add_option("FILE", req.file, "Program file")->required()->check(CLI::ExistingFile);
    // verify writes into the same req.start as program, so the same value places the data
    // identically in both.
    verify->add_option("--start", req.start, "Compare the file as if programmed with the same --start")->check(kGiven);
    addFileFormat(verify);
    verify->footer("\nExamples:\n  romwrite-cli verify firmware.s19\n  romwrite-cli --json verify image.elf\n"
                   "  romwrite-cli verify --base 0x40000 app.bin");

    auto *erase = app.add_subcommand("erase", "Erase the whole chip (default) or a range of sectors");
    // The flag is kept so that --sectors can exclude it: giving both --chip and --sectors is a
    // parse error.
    auto *chip = erase->add_flag("--chip", req.chip, "Erase the entire chip");
    erase->add_option("--sectors", req.sectors, "Sectors A or A-B, numbered from 1")->check(kGiven)->excludes(chip);
    erase->add_flag("--no-id-check", req.noIdCheck, "Do not read the chips' codes before erasing");
    erase->footer("\nExamples:\n  romwrite-cli erase --chip\n  romwrite-cli erase --sectors 2-5");

    auto *blank = app.add_subcommand("blank-check", "Check flash for erased bytes (exit 2 when not blank)");
    // blank-check and checksum share req.sectors with erase and protect. Leaving it out gives the
    // whole chip, as the help says.
    blank->add_option("--sectors", req.sectors, "Sectors A or A-B (default: the entire chip)")->check(kGiven);
    blank->footer("\nExamples:\n  romwrite-cli blank-check\n  romwrite-cli blank-check --sectors 1-3");
    auto *checksum = app.add_subcommand("checksum", "Sum the bytes of flash");
    checksum->add_option("--sectors", req.sectors, "Sectors A or A-B (default: the entire chip)")->check(kGiven);
    checksum->footer("\nExample:\n  romwrite-cli --json checksum --sectors 1");

    auto *upload = app.add_subcommand("upload", "Read flash back into a file (S-records, Intel hex or raw binary)");
    // Unlike the input files, this FILE is written, so it has no ExistingFile check.
    upload->add_option("FILE", req.file, "File to write")->required();
    upload->add_option("--format", req.format, "srec, hex or bin (default: hex for *.hex, bin for *.bin, else srec)")
        ->check(CLI::IsMember({"srec", "hex", "bin"}));
    // Both ends of the range must be given; nothing defaults to the whole chip here.
    upload->add_option("--from", req.from, "First address")->check(kGiven)->required();
    upload->add_option("--to", req.to, "Last address")->check(kGiven)->required();
    upload->footer("\nExamples:\n  romwrite-cli upload backup.s19 --from 0 --to 0x1FFFFF\n"
                   "  romwrite-cli upload boot.bin --from 0 --to 0x3FFF\n"
                   "  romwrite-cli upload --format hex boot.ihx --from 0 --to 0x3FFF");

    auto *fill = app.add_subcommand("fill", "Fill a flash range with a value");
    fill->add_option("--value", req.value, "Value")->check(kGiven)->required();
    fill->add_option("--size", req.size, "Value size in bits")->required()->check(CLI::IsMember({"8", "16", "32"}));
    fill->add_option("--from", req.from, "First address")->check(kGiven)->required();
    fill->add_option("--to", req.to, "Last address")->check(kGiven)->required();
    fill->footer("\nExample:\n  romwrite-cli fill --value 0x55AA --size 16 --from 0x10000 --to 0x1FFFF");

    auto *protect = app.add_subcommand("protect", "Show or set sector protection");
    // --show excludes --chip and --sectors, and --chip excludes --sectors. Giving none of the
    // three is not refused by CLI11, so it is caught after parsing.
    auto *show = protect->add_flag("--show", req.show, "List the protected sectors");
    auto *pchip = protect->add_flag("--chip", req.chip, "Protect the entire chip")->excludes(show);
    protect->add_option("--sectors", req.sectors, "Protect sectors A or A-B")->check(kGiven)->excludes(show)->excludes(pchip);
    protect->add_flag("--yes", req.yes, "Do not ask for confirmation");
    protect->footer("\nExamples:\n  romwrite-cli protect --show\n  romwrite-cli protect --sectors 1-2 --yes");

    auto *init = app.add_subcommand("init", "Write the setup (--cpu ... or --config) to a setup file");
    init->add_option("FILE", req.file, "Setup file to write (*.crv)")->required();
    init->add_flag("--force", req.force, "Replace the file when it exists");
    init->footer("\nExample:\n  romwrite-cli --cpu ARM920T --flash AM29LV160DB --ram 0x20000000 --flash-base 0 "
                 "init board.crv");

    auto *list = app.add_subcommand("list", "List the CPUs or flash devices of cpu.ini or flash.ini");
    list->add_option("WHAT", req.listWhat, "cpus or flashes")->required()->check(CLI::IsMember({"cpus", "flashes"}));
    list->add_option("WORD", req.listWord, "Only the entries whose vendor or name contains WORD (any case)");
    list->footer("\nExamples:\n  romwrite-cli list cpus mpc\n  romwrite-cli list flashes 29LV");

    auto *memory = app.add_subcommand("memory", "Show 256 bytes of target memory as the memory view does");
    // The address goes into req.from, the same field as --from of upload and fill.
    memory->add_option("ADDR", req.from, "Starting address")->check(kGiven)->required();
    memory->add_option("--size", req.size, "Unit size in bits")->check(CLI::IsMember({"8", "16", "32"}));
    memory->footer("\nExample:\n  romwrite-cli memory 0x20000000 --size 32");

    // --json is looked for before parsing, so that a usage error is a JSON result too.
    const bool json = std::any_of(argv + 1, argv + argc, [](const char *a) { return std::strcmp(a, "--json") == 0; });
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        // Help and version are thrown as exceptions. app.exit prints them and returns their status
        // without any result object.
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        // CLI11's message is the starting text. It is rewritten below for an unknown command and
        // extended with a hint for unexpected words.
        std::string text = e.what();
        if (text.find("subcommand is required") != std::string::npos) {
            // An unknown command: name it and the nearest one.
            for (int i = 1; i < argc; ++i) {
                const std::string word = argv[i];
                const std::string before = i > 1 ? argv[i - 1] : "";
                if (word.rfind("-", 0) == 0 || (before.rfind("--", 0) == 0 && before != "--json" && before != "--swapped"))
                    continue;
                // If every word was skipped, the loop never reaches here and the text stays
                // CLI11's own message.
                text = "Unknown command " + word;
                const std::string hint = Suggestion(app, {word});
                if (!hint.empty())
                    text += " (" + hint + ")";
                break;
            }
        } else if (dynamic_cast<const CLI::ExtrasError *>(&e) || text.find("not expected") != std::string::npos) {
            // Only the arguments whose text appears in CLI11's message are collected. This aims
            // the suggestion at the words it complained about, in argument order.
            std::vector<std::string> words;
            for (int i = 1; i < argc; ++i)
                if (text.find(argv[i]) != std::string::npos)
                    words.push_back(argv[i]);
            const std::string hint = Suggestion(app, words);
            if (!hint.empty())
                text += " (" + hint + ")";
        }
        // A usage failure is reported as an Outcome with kExitUsage and the kind "usage". In JSON
        // mode that object is the only output. In plain mode the text goes to standard error
        // instead.
        Console console(json, false);
        Outcome o;
        o.text = text;
        o.exitStatus = kExitUsage;
        o.errorKind = "usage";
        if (!json)
            std::cerr << text << "\nRun with --help for more information.\n";
        else
            console.Result(o);
        return kExitUsage;
    }
    // After a successful parse, require_subcommand(1) leaves exactly one parsed command, so this
    // loop takes its name.
    for (auto *sub : app.get_subcommands())
        req.command = sub->get_name();
    // This case is checked here because excludes only forbids combinations of options, not giving
    // none of them. The parsed req.json is used now, where the catch above had only the pre-scan.
    if (req.command == "protect" && !req.show && !req.chip && req.sectors.empty()) {
        Console console(req.json, false);
        Outcome o;
        o.text = "protect: give --show, --chip or --sectors RANGE";
        o.exitStatus = kExitUsage;
        o.errorKind = "usage";
        if (!req.json)
            std::cerr << o.text << '\n';
        else
            console.Result(o);
        return kExitUsage;
    }
    (void)id, (void)blank, (void)checksum;
    // From here on, including the exit status, the run belongs to RunCli.
    return RunCli(req, argv[0]);
}
