// tarvex: the upgrader from a terminal.
#include <cstdio>

#include "app/cli/commands.h"
#include "engine/segment_compressor.h"
#include "platform/command_line.h"
#include "platform/port_access.h"
#include "platform/sha256.h"
#include "platform/signals.h"
#include "platform/this_process.h"

// Declares the subcommands, parses the command line into their options structs and runs the one
// command that was given, whose result becomes the exit status. The parser writes into the structs
// by reference, so they are locals here that live through both the parse and the run.
int main(int argc, char** argv) {
    using namespace tarvex::cli;
    // Paths are UTF-8 from here on, on Windows too (a package in a Korean folder).
    const std::vector<std::string> arguments = platform::program_arguments(argc, argv);
    // These pointers lead into the strings of arguments, which must stay alive and unchanged until
    // the parse is over.
    std::vector<const char*> argument_texts;
    for (const std::string& a : arguments) argument_texts.push_back(a.c_str());
    platform::console_takes_utf8();
    CLI::App app("The Quorvel Tarvex upgrader from a terminal.", "tarvex");
    platform::prepare_command_line(app);
    // The second line names the compressor this build carries (libdeflate, or zlib without it).
    app.set_version_flag(
        "--version",
        "tarvex " + std::string(platform::product_version()) +
            "\nsegment compressor: " + std::string(tarvex::segment_compressor_name()),
        "Print the version and exit");
    // Exactly one command has to be given; the chain of tests at the end relies on it.
    app.require_subcommand(1);

    UpgradeOptions up;
    CLI::App* upgrade = app.add_subcommand("upgrade", "Upgrade a connected handset with PACKAGE");
    upgrade->add_option("PACKAGE", up.package, "The firmware package (.stf, .bin or a ZIP)")
        ->required()
        ->type_name("FILE");
    // The option is kept in a variable so that --baud can require it and --modem can exclude it.
    CLI::Option* port = upgrade
                            ->add_option("--port", up.port,
                                         "Skip the search and use PORT (" +
                                             std::string(platform::port_name_example()) + ")")
                            ->type_name("PORT");
    // A rate without --port is wrong usage, and so is a rate outside the two in the check; both
    // are caught by the parse, before any port is touched.
    upgrade
        ->add_option("--baud", up.baud,
                     "The line rate on --port: 115200 or 460800 (default: both in turn)")
        ->check(CLI::IsMember({115200, 460800}))
        ->type_name("RATE")
        ->needs(port);
    upgrade
        ->add_option("--registry", up.registry,
                     "Find the ports in this .reg file instead of the system's devices")
        ->type_name("FILE");
    upgrade->add_flag("--force-boot", up.force_boot, "Send the boot loader too");
    upgrade->add_flag("--downgrade", up.downgrade, "Allow a lower software version");
    upgrade->add_flag("--dev", up.dev, "Development mode");
    // up.answer stays empty when neither flag is given, which means that the question is really
    // asked. A plain bool could not tell that case from a no.
    CLI::Option* yes = upgrade->add_flag_callback(
        "--yes", [&] { up.answer = true; }, "Answer yes to the upgrader's questions");
    CLI::Option* no = upgrade->add_flag_callback(
        "--no", [&] { up.answer = false; }, "Answer no to the upgrader's questions");
    // Both callbacks write the same field, so giving both flags is refused and neither quietly
    // overrides the other.
    yes->excludes(no);
    upgrade->add_option("--log", up.log_file, "Write the upgrade's log to FILE")->type_name("FILE");
    // Unlike check, transform keeps the text as the validator changed it. package_is_expected
    // compares the digests as plain strings, so the normalized form has to be stored here.
    upgrade
        ->add_option("--expect-sha256", up.expect_sha256,
                     "Refuse the package unless its file's SHA-256 is HEX (before any port is "
                     "opened)")
        ->type_name("HEX")
        ->transform(CLI::Validator(
            [](std::string& text) {
                const auto digest = platform::normalize_sha256(text);
                if (!digest) return std::string("not a SHA-256 digest (64 hexadecimal digits)");
                text = *digest;
                // An empty text tells CLI11 that the value is accepted; any other text is its
                // error message.
                return std::string();
            },
            "HEX"));
    upgrade->add_flag("-q,--quiet", up.quiet, "Print messages only, no status or progress");
    CLI::Option* json = upgrade->add_flag(
        "--json", up.json,
        "One JSON object a line on standard output for each event (docs/json-events.md); the "
        "usual output goes to standard error");
    CLI::Option* record =
        upgrade
            ->add_option("--record", up.record_file,
                         "Append one JSON line for each handset's run to FILE (tarvex history "
                         "FILE shows them)")
            ->type_name("FILE");
    CLI::Option* repeat =
        upgrade->add_flag("--repeat", up.repeat,
                          "A bench: upgrade handset after handset until Ctrl-C, a line for each");
    // run_upgrade sends a --modem run to run_modem_upgrade and not to the TerminalDialog, and
    // combining it with the options below is wrong usage. Those excluded by name must already have
    // been added, since CLI11 looks them up during this call.
    upgrade
        ->add_flag("--modem", up.modem,
                   "Upgrade through the handset's USB modem port with its QZ_ image")
        ->excludes(port)
        ->excludes(repeat)
        ->excludes(json)
        ->excludes(record)
        ->excludes("--force-boot")
        ->excludes("--downgrade")
        ->excludes("--dev");

    InspectOptions in;
    CLI::App* inspect = app.add_subcommand(
        "inspect", "Show what PACKAGE holds and whether an upgrade would accept it");
    inspect->add_option("PACKAGE", in.package, "The firmware package")
        ->required()
        ->type_name("FILE");
    inspect->add_flag("--json", in.json, "Print one JSON object");

    PortsOptions po;
    CLI::App* ports = app.add_subcommand(
        "ports", "List the candidate and modem ports and whether they can be opened");
    ports
        ->add_option("--registry", po.registry,
                     "Find the ports in this .reg file instead of the system's devices")
        ->type_name("FILE");
    ports->add_flag("-v,--verbose", po.verbose, "Print the search's log");

    DemoOptions de;
    CLI::App* demo =
        app.add_subcommand("demo", "Upgrade a simulated handset with a sample package");
    demo->add_flag("--keep", de.keep, "Keep the demo's files");
    // Both bounds are allowed: 266,241 bytes (262,144 + 4,097) up to 56,623,104. Without the
    // option the default in DemoOptions stands, 1,572,864 bytes.
    demo->add_option("--size", de.size, "The sample package's size in bytes")
        ->check(CLI::Range(kDemoMinSize, kDemoMaxSize))
        ->type_name("BYTES");

    HistoryOptions hi;
    CLI::App* history = app.add_subcommand(
        "history", "Show the runs that 'tarvex upgrade --record FILE' recorded in FILE");
    history->add_option("FILE", hi.file, "The record file")->required()->type_name("FILE");
    history->add_flag("--json", hi.json, "Print the records as they are, one JSON object a line");
    // The value has to match one of these texts exactly, so "not upgraded" needs quotes in a shell
    // to arrive as one argument.
    history
        ->add_option("--result", hi.result,
                     "Only runs with this result: completed, failed, not upgraded, interrupted")
        ->check(CLI::IsMember({"completed", "failed", "not upgraded", "interrupted"}))
        ->type_name("RESULT");
    // Accepts a prefix of a start time from the year on: at least 4 characters, with only digits,
    // '-', 'T', ':' and 'Z' among them. A four-digit year alone passes, "203" is too short and
    // "April" has other letters. As in the digest's validator, an empty result means accepted.
    const auto day = [](const std::string& d) {
        const bool ok = d.size() >= 4 && d.find_first_not_of("0123456789-T:Z") == std::string::npos;
        return ok ? std::string() : std::string("a date as YYYY-MM-DD");
    };
    history->add_option("--since", hi.since, "Only runs started on or after DATE (YYYY-MM-DD)")
        ->check(day)
        ->type_name("DATE");
    history->add_option("--until", hi.until, "Only runs started on or before DATE (YYYY-MM-DD)")
        ->check(day)
        ->type_name("DATE");

    // "tarvex help" as older scripts call it.
    CLI::App* help = app.add_subcommand("help", "Print this help");

    app.footer("Run 'tarvex COMMAND --help' for the options of a command.");

    // A status comes back when the parse alone settles the outcome, such as wrong usage; main then
    // returns it and no command runs.
    if (auto status = platform::parse_command_line(app, static_cast<int>(argument_texts.size()),
                                                   argument_texts.data()))
        return *status;
    // Help has no run function of its own and must return before the tests below, whose last line
    // takes whatever is left as demo.
    if (help->parsed()) {
        // app.help() would describe the command that was given, "help" itself.
        std::fputs(
            app.get_formatter()->make_help(&app, "tarvex", CLI::AppFormatMode::Normal).c_str(),
            stdout);
        return 0;
    }
    // Output piped to a reader that stops early (`tarvex upgrade --json | head -1`) must not end
    // a transfer half-way: a failed write is seen where it is made.
    platform::ignore_broken_pipe();
    // run_upgrade takes its options by value and up is not used again, so they are moved.
    if (upgrade->parsed()) return run_upgrade(std::move(up));
    if (inspect->parsed()) return run_inspect(in);
    if (ports->parsed()) return run_ports(po);
    if (history->parsed()) return run_history(hi);
    // One command is required and the others have returned by now, so only demo can be left. A new
    // command needs its own test above this line.
    return run_demo(de);
}
