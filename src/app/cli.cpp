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

bool isSimpleCommand(const std::string& word) {
    for (const char* name : {"gui", "list", "status", "update", "report", "planets", "n16"})
        if (word == name) return true;
    return false;
}

bool isPackageCommand(const std::string& word) {
    for (const char* name : {"probe", "install", "verify", "rollback", "uninstall", "toolchain-install"})
        if (word == name) return true;
    return false;
}

// The commands that change the data root hold its writer lock from the start to the end.
bool changesDataRoot(const std::string& command) {
    for (const char* name : {"install", "uninstall", "rollback", "planets", "n16", "toolchain-install"})
        if (command == name) return true;
    return false;
}

// The command's claim on the writer lock; a waiting run says so once on standard error.
RootLockHold lockRequest(const std::string& command, Console& console) {
    RootLockHold hold;
    hold.wanted = changesDataRoot(command);
    hold.onWait = [&console](const std::string& notice) { console.err(notice + "\n"); };
    return hold;
}

CommonFlags* addCommonFlags(FlagSet& set, CommonFlags& flags) {
    set.addText("root", &flags.root, "", "verwalteter Datenordner");
    set.addText("source-root", &flags.sourceRoot, getEnv("KALESTRIN_CORE_SOURCE_ROOT"),
                "lokale Offline-Quelle mit downloads-Unterordner");
    set.addText("locale", &flags.locale, "", "Paketsprache: de oder en");
    set.addBool("portable", &flags.portable, false, "Daten neben dem Programm ablegen");
    return &flags;
}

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

int toolchainInstallCommand(Console& console, App& app, const Package& package) {
    const OperationResult installation = installToolchainAutomatically(app, package);
    if (!installation.OK) return printOutcome(console, installation);
    const ProbeResult probe = probePackage(app, package, "");
    if (probe.OK) {
        return resultExit(console, true, installation.Message,
                          trimSpace(installation.Detail + "\nGefunden: " + probe.Path + "\n" + probe.Output));
    }
    return resultExit(console, false,
                      "Die automatische Installation wurde ausgeführt, aber die Programmiersprache danach nicht gefunden.",
                      trimSpace(installation.Detail + "\n" + probe.Message));
}

}  // namespace

Console& processConsole() {
    static ProcessConsole console;
    return console;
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
    if (arguments.empty()) return simpleCommand("gui", {}, console);
    const std::string word = toLower(arguments[0]);
    if (word == "--help" || word == "-h" || word == "help") {
        console.out(kHelpText);
        return 0;
    }
    const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
    int code = -1;
    if (isSimpleCommand(word)) code = simpleCommand(word, rest, console);
    if (isPackageCommand(word)) code = packageCommand(word, rest, console);
    if (code >= 0) {
        // An interrupted program has been stopped and the operation has cleaned up after it.
        if (interruptRequested()) {
            console.err(std::string(kInterruptedText) + "\n");
            return 1;
        }
        return code;
    }
    console.err("Unbekannter Befehl: " + arguments[0] + "\n\n" + kHelpText);
    return 2;
}

int simpleCommand(const std::string& command, const std::vector<std::string>& arguments, Console& console) {
    FlagSet set(command);
    CommonFlags flags;
    addCommonFlags(set, flags);
    std::string start, stop, output;
    set.addText("start", &start, "", "N16-Abdeckungsbeginn JJJJ-MM-TT");
    set.addText("stop", &stop, "", "N16-Abdeckungsende JJJJ-MM-TT");
    set.addText("output", &output, "", "Zieldatei für den Zielsystembericht");
    if (auto parsed = set.parse(arguments); !parsed) {
        console.err(parsed.error().text);
        return 2;
    }

    if (command == "gui") {
        // Without a window there is nothing to prepare: no data root, identity or log line.
        if (Status available = wizardAvailable(); !available) {
            console.err(available.error().text + "\n");
            return 1;
        }
    }
    RootLockHold hold = lockRequest(command, console);
    auto built = newApp(flags, &hold);
    if (!built) {
        console.err(built.error().text + "\n");
        return 1;
    }
    App& app = *built;
    if (command != "gui") printWarnings(console, app);

    if (command == "gui") {
        const Status gui = runGUI(app);
        if (gui || gui.error().text == kManagerAlreadyRunning) return 0;
        logLine(app.rootPath(), gui.error().text);
        console.err(gui.error().text + "\n");
        return 1;
    }
    if (command == "list") {
        printList(console, app);
        return 0;
    }
    if (command == "status") {
        printStatus(console, app);
        return 0;
    }
    if (command == "update") {
        if (auto checked = checkForUpdate(app, true); !checked) {
            console.err(checked.error().text + "\n");
            return 1;
        }
        const std::string message = app.updateSnapshot().UpdateMessage;
        console.out((message.empty() ? std::string("Keine neuere Version gemeldet.") : message) + "\n");
        return 0;
    }
    if (command == "n16") return printOutcome(console, GenerateN16(app, start, stop));
    if (command == "report") return printOutcome(console, CreateReport(app, output));
    return printOutcome(console, InstallPlanets(app));  // planets
}

int packageCommand(const std::string& command, const std::vector<std::string>& arguments, Console& console) {
    FlagSet set(command);
    CommonFlags flags;
    addCommonFlags(set, flags);
    std::string language, toolchain;
    bool skipSelfTest = false;
    bool deep = false;
    set.addText("language", &language, "", "Paket-ID oder Sprachenname");
    set.addText("toolchain", &toolchain, "", "Toolchain-Datei oder -Ordner");
    set.addBool("skip-self-test", &skipSelfTest, false, "optionalen lokalen Kompilier-/Syntaxtest überspringen");
    if (command == "verify") set.addBool("deep", &deep, false, "jede Datei mit dem geprüften Paketarchiv vergleichen");
    if (auto parsed = set.parse(arguments); !parsed) {
        console.err(parsed.error().text);
        return 2;
    }
    if (language.empty()) {
        console.err("--language fehlt\n");
        return 2;
    }

    RootLockHold hold = lockRequest(command, console);
    auto built = newApp(flags, &hold);
    if (!built) {
        console.err(built.error().text + "\n");
        return 1;
    }
    App& app = *built;
    printWarnings(console, app);

    if (command == "verify") {
        return printOutcome(console, deep ? verifyInstalledDeep(app, language) : verifyInstalled(app, language));
    }
    if (command == "rollback") return printOutcome(console, Rollback(app, language));
    if (command == "uninstall") return printOutcome(console, Uninstall(app, language));

    auto package = findPackage(language, app.Manifest);
    if (!package) {
        console.err(package.error().text + "\n");
        return 1;
    }
    if (command == "probe") {
        const ProbeResult probe = probePackage(app, *package, toolchain);
        if (!probe.OK) {
            console.err(probe.Message + "\n");
            return 1;
        }
        console.out(probe.Path + "\n" + probe.Output + "\n");
        return 0;
    }
    if (command == "install") {
        printSelfTestEstimate(console, *package, skipSelfTest);
        return printOutcome(console, Install(app, language, app.Locale, toolchain, skipSelfTest));
    }
    return toolchainInstallCommand(console, app, *package);  // toolchain-install
}

}  // namespace kcm
