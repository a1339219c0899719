// tarvex: the upgrader from a terminal.
#include <cstdio>

#include "app/cli/commands.h"
#include "engine/segment_compressor.h"
#include "platform/command_line.h"

int main(int argc, char** argv) {
    using namespace tarvex::cli;
    CLI::App app("The Quorvel Tarvex upgrader from a terminal.", "tarvex");
    platform::prepare_command_line(app);
    // The second line names the compressor this build carries (libdeflate, or zlib without it).
    app.set_version_flag(
        "--version",
        "tarvex " + std::string(platform::product_version()) +
            "\nsegment compressor: " + std::string(tarvex::segment_compressor_name()),
        "Print the version and exit");
    app.require_subcommand(1);

    UpgradeOptions up;
    CLI::App* upgrade = app.add_subcommand("upgrade", "Upgrade a connected handset with PACKAGE");
    upgrade->add_option("PACKAGE", up.package, "The firmware package (.stf, .bin or a ZIP)")
        ->required()
        ->type_name("FILE");
    CLI::Option* port =
        upgrade
            ->add_option("--port", up.port, "Skip the search and use PORT (ttyUSB0 or a full path)")
            ->type_name("PORT");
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
    CLI::Option* yes = upgrade->add_flag_callback(
        "--yes", [&] { up.answer = true; }, "Answer yes to the upgrader's questions");
    CLI::Option* no = upgrade->add_flag_callback(
        "--no", [&] { up.answer = false; }, "Answer no to the upgrader's questions");
    yes->excludes(no);
    upgrade->add_option("--log", up.log_file, "Write the upgrade's log to FILE")->type_name("FILE");
    upgrade->add_flag("-q,--quiet", up.quiet, "Print messages only, no status or progress");
    CLI::Option* repeat =
        upgrade->add_flag("--repeat", up.repeat,
                          "A bench: upgrade handset after handset until Ctrl-C, a line for each");
    upgrade
        ->add_flag("--modem", up.modem,
                   "Upgrade through the handset's USB modem port with its QZ_ image")
        ->excludes(port)
        ->excludes(repeat)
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
    demo->add_option("--size", de.size, "The sample package's size in bytes")
        ->check(CLI::Range(kDemoMinSize, kDemoMaxSize))
        ->type_name("BYTES");

    // "tarvex help" as older scripts call it.
    CLI::App* help = app.add_subcommand("help", "Print this help");

    app.footer("Run 'tarvex COMMAND --help' for the options of a command.");

    if (auto status = platform::parse_command_line(app, argc, argv)) return *status;
    if (help->parsed()) {
        // app.help() would describe the command that was given, "help" itself.
        std::fputs(
            app.get_formatter()->make_help(&app, "tarvex", CLI::AppFormatMode::Normal).c_str(),
            stdout);
        return 0;
    }
    if (upgrade->parsed()) return run_upgrade(std::move(up));
    if (inspect->parsed()) return run_inspect(in);
    if (ports->parsed()) return run_ports(po);
    return run_demo(de);
}
