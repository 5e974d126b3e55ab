// The wizard's pages drawn onto its controls: visibility, header, texts in German and English,
// the toolchain status, the foot buttons and the tooltips.
#include "gui/gui_common.h"
#include "install/rows.h"
#include "platform/text.h"

namespace kcm {

namespace {

struct Header {
    const char* titleDE;
    const char* titleEN;
    const char* subtitleDE;
    const char* subtitleEN;
};

constexpr Header kHeaders[5] = {
    {"Was möchten Sie installieren?", "What would you like to install?",
     "Wählen Sie die Programmiersprache des Rechenkerns. Alle weiteren Schritte erklärt der Assistent.",
     "Select the programming language for the calculation core. The assistant explains every remaining step."},
    {"Programmiersprache vorbereiten", "Prepare the programming language",
     "Der Assistent sucht den benötigten Compiler oder die Laufzeit automatisch.",
     "The assistant automatically looks for the required compiler or runtime."},
    {"Präzisionsdaten auswählen", "Select precision data",
     "Planeten- und N16-Daten werden gemeinsam von allen Sprachpaketen verwendet.",
     "All language packages share the planet and N16 data."},
    {"Installation prüfen", "Review installation",
     "Noch wird nichts verändert. Prüfen Sie die Zusammenfassung und starten Sie dann die Installation.",
     "Nothing has been changed yet. Review the summary, then start the installation."},
    {"Installation", "Installation", "Der Assistent lädt, prüft und installiert die ausgewählten Bestandteile.",
     "The assistant downloads, verifies and installs the selected components."},
};

struct Tip {
    Control control;
    const char* german;
    const char* english;
};

constexpr Tip kTooltips[] = {
    {Control::rootPickButton,
     "Öffnet die Ordnerauswahl für den Installationsort der Rechenkerne und gemeinsamen Daten.",
     "Opens the folder picker for the calculation cores and shared data."},
    {Control::autoButton,
     "Installiert den benötigten freien Compiler oder die Laufzeit über die Windows-Paketverwaltung. Vorher wird "
     "noch einmal nachgefragt.",
     "Installs the required free compiler or runtime through Windows Package Manager. A confirmation is shown first."},
    {Control::officialButton,
     "Öffnet die offizielle Bezugsseite der ausgewählten Programmiersprache im Standardbrowser.",
     "Opens the official download page for the selected programming language in the default browser."},
    {Control::toolPickButton,
     "Wählt einen bereits vorhandenen Programmordner aus und prüft dessen Compiler oder Laufzeit.",
     "Selects an existing program folder and checks its compiler or runtime."},
    {Control::recheckButton,
     "Sucht erneut in den bekannten Windows-Pfaden nach dem benötigten Compiler oder der Laufzeit.",
     "Searches the known Windows paths again for the required compiler or runtime."},
    {Control::planetsCheck, "Schaltet die gemeinsamen JPL-Planetendaten für präzise Kalestrinen ein oder aus.",
     "Includes or excludes the shared JPL planet data used for precise kalestrins."},
    {Control::n16Check, "Schaltet Erzeugung und Installation der N16-Störkörperdaten ein oder aus.",
     "Includes or excludes generation and installation of the N16 perturber data."},
    {Control::selfCheck,
     "Schaltet den abschließenden Kompilier- und Rechentest der ausgewählten Sprache ein oder aus.",
     "Includes or skips the final compile and calculation test for the selected language."},
    {Control::openButton, "Öffnet den fertig eingerichteten Installationsordner im Windows-Explorer.",
     "Opens the completed installation folder in Windows File Explorer."},
    {Control::anotherButton, "Kehrt zur Sprachauswahl zurück, um einen weiteren Rechenkern einzurichten.",
     "Returns to language selection to install another calculation core."},
    {Control::backButton, "Kehrt zum vorherigen Schritt zurück, ohne die bisherigen Angaben zu verwerfen.",
     "Returns to the previous step without discarding the current selections."},
    {Control::nextButton,
     "Prüft diesen Schritt und wechselt zum nächsten. In der Zusammenfassung startet die Schaltfläche die "
     "Installation.",
     "Checks this step and continues. On the review page, this button starts the installation."},
    {Control::cancelButton,
     "Beendet den Assistenten. Eine bereits laufende Installation wird nicht unbemerkt abgebrochen.",
     "Closes the assistant. An installation already in progress is not cancelled silently."},
};

}  // namespace

void NativeWizard::render() {
    for (int page = 0; page <= 4; ++page) {
        for (Control control : pageControls(page)) view_.show(control, page == page_);
    }
    view_.setText(Control::stepLabel,
                  format(text("Schritt %d von 4", "Step %d of 4"), {std::to_string(std::min(page_ + 1, 4))}));
    const Header& header = kHeaders[page_];
    view_.setText(Control::title, text(header.titleDE, header.titleEN));
    view_.setText(Control::subtitle, text(header.subtitleDE, header.subtitleEN));
    renderPageText();

    const bool inSteps = page_ >= 1 && page_ <= 3;
    view_.setText(Control::backButton, text("Zurück", "Back"));
    view_.enable(Control::backButton, inSteps && !running_);
    view_.show(Control::backButton, page_ <= 3);
    view_.show(Control::nextButton, page_ <= 3);
    view_.enable(Control::nextButton, !running_);
    view_.setText(Control::nextButton, page_ == 3 ? text("Installieren", "Install") : text("Weiter", "Next"));
    view_.setText(Control::cancelButton, page_ == 4 ? text("Schließen", "Close") : text("Abbrechen", "Cancel"));
    view_.show(Control::cancelButton, true);
    view_.enable(Control::cancelButton, true);
    updateTooltips();
}

void NativeWizard::renderPageText() {
    switch (page_) {
        case 0:
            view_.setText(Control::languageCaption,
                          text("Programmiersprache des Rechenkerns", "Programming language of the calculation core"));
            view_.setText(Control::documentationCaption,
                          text("Sprache der Dokumentation und Kommentare", "Language for documentation and comments"));
            view_.setText(Control::folderCaption, text("Installationsordner für Rechenkerne und gemeinsame Daten",
                                                       "Installation folder for calculation cores and shared data"));
            view_.setText(Control::page0Note,
                          text("Der Assistent installiert den dokumentierten Quellcode des Kalestrinen-Rechenkerns. "
                               "Er verändert keine Ordner Ihrer Programmiersprache. Der voreingestellte Ordner kann "
                               "normalerweise unverändert bleiben.",
                               "The assistant installs the documented source code for the kalestrin calculation "
                               "core. It does not change your programming-language folders. The default destination "
                               "can normally remain unchanged."));
            view_.setText(Control::rootPickButton, text("Ordner wählen …", "Choose folder…"));
            return;
        case 1:
            view_.setText(Control::autoButton, text("Automatisch installieren", "Install automatically"));
            view_.setText(Control::officialButton, text("Downloadseite öffnen", "Open download page"));
            view_.setText(Control::toolPickButton, text("Vorhandenen Ordner wählen", "Choose existing folder"));
            view_.setText(Control::recheckButton, text("Erneut prüfen", "Check again"));
            view_.setText(Control::page1Note,
                          text("Sie müssen keinen Befehl und keinen „Toolchain“-Pfad eintippen. Ist die "
                               "Programmiersprache bereits installiert, findet der Assistent sie normalerweise "
                               "selbst. Andernfalls kann er sie über die Windows-Paketverwaltung installieren, die "
                               "offizielle Bezugsseite öffnen oder einen vorhandenen Programmordner übernehmen.",
                               "You do not need to type a command or a “toolchain” path. The assistant normally "
                               "finds an existing programming-language installation automatically. Otherwise it can "
                               "use Windows Package Manager, open the official source, or use an existing program "
                               "folder."));
            renderRequirement();
            return;
        case 2: {
            const long long seconds = selected_ ? selfTestEstimateSeconds(*selected_) : 0;
            view_.setText(Control::planetsCheck,
                          text("Planetendaten 1850–2150 installieren", "Install planet data for 1850–2150"));
            view_.setText(Control::planetNote,
                          text("Empfohlen. Diese Daten werden für die präzise Berechnung benötigt und nur einmal "
                               "gespeichert.",
                               "Recommended. These data are needed for precise calculations and are stored only "
                               "once."));
            view_.setText(Control::n16Check,
                          text("N16-Asteroidendaten erzeugen und installieren", "Generate and install N16 asteroid data"));
            view_.setText(Control::n16Note,
                          text("Empfohlen für höchste Genauigkeit. Der einmalige Download und die Erzeugung können je "
                               "nach Rechner und Zeitraum bis zu drei Stunden dauern.",
                               "Recommended for maximum accuracy. The one-time download and generation can take up "
                               "to three hours depending on the computer and date range."));
            view_.setText(Control::startCaption, text("Beginn", "Start"));
            view_.setText(Control::endCaption, text("Ende", "End"));
            view_.setText(Control::selfCheck,
                          text("Rechenkern nach der Installation mit dieser Programmiersprache prüfen",
                               "Test the calculation core with this programming language after installation"));
            view_.setText(Control::selfTestNote,
                          de() ? "Empfohlen. Der Test dauert voraussichtlich " + formatDuration(seconds) +
                                     ". Er kann abgewählt werden; Hash- und Sicherheitsprüfungen bleiben immer aktiv."
                               : format("Recommended. The estimated duration is %s. It can be cleared; hash and "
                                        "safety checks always remain active.",
                                        {englishDuration(seconds)}));
            return;
        }
        case 3: view_.setText(Control::summaryLabel, summary()); return;
        case 4:
            view_.setText(Control::openButton, text("Installationsordner öffnen", "Open installation folder"));
            view_.setText(Control::anotherButton, text("Weitere Sprache installieren", "Install another language"));
            return;
        default: return;
    }
}

void NativeWizard::renderRequirement() {
    if (!selected_) return;
    view_.setText(Control::requirementName, text("Benötigt: ", "Required: ") + selected_->Toolchain.Name);
    const bool hasRoute = operations_.routeLabel(selected_->ID).has_value();
    view_.enable(Control::autoButton, hasRoute && !running_ && !toolchainOK_);
    for (Control button : {Control::officialButton, Control::toolPickButton, Control::recheckButton}) {
        view_.enable(button, !running_);
    }
    if (running_) {
        view_.setText(Control::requirementStatus, text("Die vorhandene Installation wird gesucht und geprüft …",
                                                       "Looking for and checking an existing installation…"));
    } else if (toolchainOK_) {
        view_.setText(Control::requirementStatus,
                      text("Bereit.", "Ready.") + "\r\n" + text("Gefunden: ", "Found: ") + toolchainPath_);
    } else {
        view_.setText(Control::requirementStatus,
                      text("Noch nicht gefunden. „Automatisch installieren“ verwendet das für diese Sprache geprüfte "
                           "kostenlose Installationsrezept. Downloads werden vor der Verwendung mit SHA-256 geprüft.",
                           "Not found yet. “Install automatically” uses the tested free installation recipe for this "
                           "language. Downloads are verified with SHA-256 before use."));
    }
}

void NativeWizard::updateTooltips() {
    std::vector<std::pair<Control, std::string>> tips;
    for (const Tip& tip : kTooltips) tips.emplace_back(tip.control, text(tip.german, tip.english));
    view_.setTooltips(tips);
}

}  // namespace kcm
