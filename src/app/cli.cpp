#include "app/cli.h"

#include "app/app.h"
#include "app/flags.h"
#include "gui/gui.h"
#include "install/install.h"
#include "install/n16.h"
#include "install/probe.h"
#include "install/rows.h"
#include "platform/console.h"
#include "platform/interrupt.h"
#include "platform/system.h"
#include "platform/text.h"
#include "report/report.h"
#include "report/update.h"
#include "toolchain/dispatcher.h"

namespace kcm {

namespace {

class ProcessConsole : public Console {
public:
    void out(std::string_view text) override { writeOut(text); }
    void err(std::string_view text) override { writeErr(text); }
};

void printWarnings(Console& console, const App& app) {
    for (const std::string& warning : app.TempWarnings) console.err("WARNUNG: " + warning + "\n");
}

void printList(Console& console, const App& app) {
    std::string text = "ID\tSprache\tToolchain\tZielstatus\tInstalliert\n";
    for (const PackageRow& row : packageRows(app)) {
        text += row.id + "\t" + row.language + "\t" + row.toolchain + "\t" + row.target_status + "\t" +
                (row.installed ? "true" : "false") + "\n";
    }
    console.out(text);
}

void printStatus(Console& console, const App& app) {
    std::string text = "Version: " + programVersion() + "\nBetriebssystem: " + app.OS + "\nArchitektur: " + app.Arch +
                       "\nDatenordner: " + app.Root +
                       "\nPakete für dieses OS: " + std::to_string(packageRows(app).size()) + "\n";
    const std::string message = app.updateSnapshot().UpdateMessage;
    if (!message.empty()) text += "Update: " + message + "\n";
    console.out(text);
}

int printOutcome(Console& console, const OperationResult& result) {
    return resultExit(console, result.OK, result.Message, result.Detail);
}

void printSelfTestEstimate(Console& console, const Package& package, bool skip) {
    const long long seconds = selfTestEstimateSeconds(package);
    if (seconds <= 0) return;
    if (skip) {
        console.err(format("Selbsttest für %s wird übersprungen; die Sicherheits- und Strukturprüfungen laufen trotzdem.\n",
                           {package.Language}));
    } else {
        console.err(format("Selbsttest für %s: geschätzt etwa %s; automatische Zeitgrenze 10 Minuten je Test. "
                           "Mit --skip-self-test überspringbar.\n",
                           {package.Language, formatDuration(seconds)}));
    }
}

int failure(Console& console, const Error& error) {
    console.err(error.text + "\n");
    return 1;
}

int wizardCommand(CommandRun& run) {
    const Status gui = runGUI(run.app);
    if (gui || gui.error().text == kManagerAlreadyRunning) return 0;
    logLine(run.app.rootPath(), gui.error().text);
    return failure(run.console, gui.error());
}

int listCommand(CommandRun& run) {
    printList(run.console, run.app);
    return 0;
}

int statusCommand(CommandRun& run) {
    printStatus(run.console, run.app);
    return 0;
}

int updateCommand(CommandRun& run) {
    if (auto checked = checkForUpdate(run.app, true); !checked) return failure(run.console, checked.error());
    const std::string message = run.app.updateSnapshot().UpdateMessage;
    run.console.out((message.empty() ? std::string("Keine neuere Version gemeldet.") : message) + "\n");
    return 0;
}

int reportCommand(CommandRun& run) { return printOutcome(run.console, CreateReport(run.app, run.options.output)); }

int planetsCommand(CommandRun& run) { return printOutcome(run.console, InstallPlanets(run.app)); }

int n16Command(CommandRun& run) {
    return printOutcome(run.console, GenerateN16(run.app, run.options.start, run.options.stop, run.options.replace));
}

int probeCommand(CommandRun& run) {
    auto package = findPackage(run.options.language, run.app.Manifest);
    if (!package) return failure(run.console, package.error());
    const ProbeResult probe = probePackage(run.app, *package, run.options.toolchain);
    if (!probe.OK) {
        run.console.err(probe.Message + "\n");
        return 1;
    }
    run.console.out(probe.Path + "\n" + probe.Output + "\n");
    return 0;
}

int installCommand(CommandRun& run) {
    auto package = findPackage(run.options.language, run.app.Manifest);
    if (!package) return failure(run.console, package.error());
    const OptionValues& options = run.options;
    printSelfTestEstimate(run.console, *package, options.skipSelfTest);
    return printOutcome(run.console,
                        Install(run.app, options.language, run.app.Locale, options.toolchain, options.skipSelfTest));
}

int verifyCommand(CommandRun& run) {
    const std::string& language = run.options.language;
    return printOutcome(run.console,
                        run.options.deep ? verifyInstalledDeep(run.app, language) : verifyInstalled(run.app, language));
}

int rollbackCommand(CommandRun& run) { return printOutcome(run.console, Rollback(run.app, run.options.language)); }

int uninstallCommand(CommandRun& run) { return printOutcome(run.console, Uninstall(run.app, run.options.language)); }

int toolchainInstallCommand(CommandRun& run) {
    auto package = findPackage(run.options.language, run.app.Manifest);
    if (!package) return failure(run.console, package.error());
    Console& console = run.console;
    // Every route installs Windows programs; elsewhere the user installs the toolchain, and what
    // the probe already finds is named.
    if (run.app.OS != "windows") {
        const ProbeResult present = probePackage(run.app, *package, "");
        return resultExit(console, false,
                          "Die automatische Toolchain-Installation gibt es nur unter Windows. Bitte " +
                              package->Toolchain.Name + " selbst installieren: " + package->Toolchain.OfficialURL,
                          present.OK ? "Gefunden: " + present.Path : "");
    }
    const OperationResult installation = installToolchainAutomatically(run.app, *package);
    if (!installation.OK) return printOutcome(console, installation);
    const ProbeResult probe = probePackage(run.app, *package, "");
    if (probe.OK) {
        return resultExit(console, true, installation.Message,
                          trimSpace(installation.Detail + "\nGefunden: " + probe.Path + "\n" + probe.Output));
    }
    return resultExit(console, false,
                      "Die automatische Installation wurde ausgeführt, aber die Programmiersprache danach nicht gefunden.",
                      trimSpace(installation.Detail + "\n" + probe.Message));
}

// Every simple command's parser takes the N16 range and the report file, every package command's
// the three package options, whether it reads them or not.
constexpr Options kSimple = option::common | option::start | option::stop | option::output;
constexpr Options kPackage = option::common | option::language | option::toolchain | option::skipSelfTest;

constexpr CommandEntry kCommands[] = {
    // word, handler, accepts, reads, changes the data root, package command, wizard, summary
    {"gui", wizardCommand, kSimple, option::common, false, false, true,
     "Startet den Installationsassistenten (nur unter Windows); ohne Befehl der Standard."},
    {"list", listCommand, kSimple, option::common, false, false, false,
     "Listet die Pakete für dieses Betriebssystem mit Toolchain, Zielstatus und Installationsstand."},
    {"status", statusCommand, kSimple, option::common, false, false, false,
     "Zeigt Version, Betriebssystem, Architektur, Datenordner und die Zahl der Pakete für dieses Betriebssystem."},
    {"probe", probeCommand, kPackage, option::common | option::language | option::toolchain, false, true, false,
     "Sucht Compiler bzw. Laufzeit des Pakets und zeigt Pfad und Versionsausgabe."},
    {"toolchain-install", toolchainInstallCommand, kPackage, option::common | option::language, true, true, false,
     "Installiert Compiler/Laufzeit automatisch und prüft sie."},
    {"install", installCommand, kPackage, kPackage, true, true, false,
     "Installiert das Paket: SHA-256-Prüfung, sicheres Entpacken, Selbsttest, dann Aktivierung; die vorige "
     "Installation bleibt für rollback erhalten."},
    {"verify", verifyCommand, kPackage | option::deep, option::common | option::language | option::deep, false, true,
     false, "Prüft die aktive Installation des Pakets auf ihre Pflichtdateien."},
    {"rollback", rollbackCommand, kPackage, option::common | option::language, true, true, false,
     "Aktiviert wieder die vorige Installation des Pakets."},
    {"uninstall", uninstallCommand, kPackage, option::common | option::language, true, true, false,
     "Entfernt das Paket aus dem Datenordner."},
    {"planets", planetsCommand, kSimple, option::common, true, false, false,
     "Installiert die gemeinsamen Planetendaten (1850-01-01 bis 2150-01-01)."},
    {"n16", n16Command, kSimple | option::replace, option::common | option::start | option::stop | option::replace, true,
     false, false,
     "Erzeugt die N16-Daten mit dem geprüften Generatorprogramm."},
    {"report", reportCommand, kSimple, option::common | option::output, false, false, false,
     "Schreibt einen Zielsystembericht ohne persönliche Daten."},
    {"update", updateCommand, kSimple, option::common, false, false, false,
     "Fragt beim Herausgeber nach, ob eine neuere Version vorliegt."},
};

}  // namespace

Console& processConsole() {
    static ProcessConsole console;
    return console;
}

std::span<const CommandEntry> commandTable() { return kCommands; }

const CommandEntry* findCommand(std::string_view word) {
    for (const CommandEntry& command : kCommands)
        if (command.word == word) return &command;
    return nullptr;
}

int resultExit(Console& console, bool ok, const std::string& message, const std::string& detail) {
    std::string text = message + "\n";
    if (!detail.empty()) text += detail + "\n";
    if (ok) {
        console.out(text);
        return 0;
    }
    console.err(text);
    return 1;
}

int run(const std::vector<std::string>& arguments, Console& console) {
    if (arguments.empty()) return runCommand(*findCommand("gui"), {}, console);
    const std::string word = toLower(arguments[0]);
    for (std::string_view help : kHelpWords) {
        if (word == help) {
            console.out(kHelpText);
            return 0;
        }
    }
    const CommandEntry* command = findCommand(word);
    if (!command) {
        console.err("Unbekannter Befehl: " + arguments[0] + "\n\n" + kHelpText);
        return 2;
    }
    const int code = runCommand(*command, std::vector<std::string>(arguments.begin() + 1, arguments.end()), console);
    // An interrupted program has been stopped and the operation has cleaned up after it.
    if (interruptRequested()) {
        console.err(std::string(kInterruptedText) + "\n");
        return 1;
    }
    return code;
}

int runCommand(const CommandEntry& command, const std::vector<std::string>& arguments, Console& console) {
    FlagSet set{std::string(command.word)};
    OptionValues options;
    addOptions(set, command.accepts, options);
    if (auto parsed = set.parse(arguments); !parsed) {
        console.err(parsed.error().text);
        return 2;
    }
    // A value of blanks passes; the package lookup refuses it once the context exists.
    if (command.packageCommand && options.language.empty()) {
        console.err("--language fehlt\n");
        return 2;
    }
    // Without a window there is nothing to prepare: no data root, identity or log line.
    if (command.opensWizard) {
        if (Status available = wizardAvailable(); !available) return failure(console, available.error());
    }
    RootLockHold hold;
    hold.wanted = command.changesDataRoot;
    hold.onWait = [&console](const std::string& notice) { console.err(notice + "\n"); };
    auto built = newApp(options.common(), &hold);
    if (!built) return failure(console, built.error());
    if (!command.opensWizard) printWarnings(console, *built);
    CommandRun commandRun{console, *built, options};
    return command.handler(commandRun);
}

}  // namespace kcm
