// The wizard's pages drawn onto its controls: visibility, header, texts in German and English,
// the toolchain status, the foot buttons and the tooltips.
#include "base/text.h"
#include "gui/wizard.h"
#include "install/rows.h"

namespace kcm {

namespace {

// Holds pointers to string literals, so the table can be constexpr and the texts last as long as
// the program.
struct Header {
    const char* titleDE;
    const char* titleEN;
    const char* subtitleDE;
    const char* subtitleEN;
};

// Indexed by page_ without a range check in render, so there must be one row for each page from 0
// to 4, in page order. A new page needs its row here as well as its case in renderPageText.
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

// A text in both languages. Button texts carry their & accelerator: within a page no two
// visible buttons share one (Cancel and Close are the same button).
struct Label {
    // Both pointers refer to string literals; the language is picked only when a label is drawn or
    // listed.
    const char* german;
    const char* english;
};

constexpr Label kBackLabel{"&Zurück", "&Back"};
constexpr Label kNextLabel{"&Weiter", "&Next"};
constexpr Label kInstallLabel{"&Installieren", "&Install"};
constexpr Label kCancelLabel{"&Abbrechen", "&Cancel"};
constexpr Label kCloseLabel{"&Schließen", "&Close"};
constexpr Label kRootPickLabel{"&Ordner wählen …", "Choose &folder…"};
constexpr Label kAutoLabel{"Automatisch &installieren", "&Install automatically"};
constexpr Label kOfficialLabel{"&Downloadseite öffnen", "&Open download page"};
constexpr Label kToolPickLabel{"&Vorhandenen Ordner wählen", "Choose &existing folder"};
constexpr Label kRecheckLabel{"&Erneut prüfen", "Check &again"};
constexpr Label kPlanetsLabel{"&Planetendaten 1850–2150 installieren", "Install &planet data for 1850–2150"};
// The English text uses G because N is already taken by Next, which is visible on the same page.
// In German, Next is W, so N is free.
constexpr Label kN16Label{"&N16-Asteroidendaten erzeugen und installieren", "&Generate and install N16 asteroid data"};
constexpr Label kSelfTestLabel{"&Rechenkern nach der Installation mit dieser Programmiersprache prüfen",
                               "&Test the calculation core with this programming language after installation"};
constexpr Label kOpenLabel{"&Installationsordner öffnen", "&Open installation folder"};
// The German W is also the key of Next, which is hidden on page 4, where this button appears.
constexpr Label kAnotherLabel{"&Weitere Sprache installieren", "Install &another language"};

// Ties one control to its tooltip in both languages; the control value is the only link, so the
// order of the table does not matter.
struct Tip {
    Control control;
    const char* german;
    const char* english;
};

// These texts carry no & marks, unlike the labels. A control that is not listed gets no entry when
// updateTooltips passes the list to the view.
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

// Lists every caption a button can take in one language, from the same constants that render uses.
// Next and Cancel give two texts because their caption depends on the page; a control that is not
// listed gives an empty list. A new caption must be added here as well as where it is drawn.
std::vector<std::string> buttonLabels(Control button, bool german) {
    std::vector<Label> labels;
    switch (button) {
        case Control::rootPickButton: labels = {kRootPickLabel}; break;
        case Control::autoButton: labels = {kAutoLabel}; break;
        case Control::officialButton: labels = {kOfficialLabel}; break;
        case Control::toolPickButton: labels = {kToolPickLabel}; break;
        case Control::recheckButton: labels = {kRecheckLabel}; break;
        case Control::openButton: labels = {kOpenLabel}; break;
        case Control::anotherButton: labels = {kAnotherLabel}; break;
        case Control::backButton: labels = {kBackLabel}; break;
        case Control::nextButton: labels = {kNextLabel, kInstallLabel}; break;
        case Control::cancelButton: labels = {kCancelLabel, kCloseLabel}; break;
        default: break;
    }
    std::vector<std::string> texts;
    // The texts are copied with their & marks still in place.
    for (const Label& label : labels) texts.emplace_back(german ? label.german : label.english);
    return texts;
}

// Picks the control that suits the state. On page 1 the order of the tests matters: a running task
// comes first, because it disables Next and the tool buttons and leaves Cancel usable; then a
// toolchain that was found; then the automatic route.
Control NativeWizard::focusTarget() const {
    switch (page_) {
        case 0: return Control::languageCombo;
        case 1:
            if (running_) return Control::cancelButton;
            if (toolchainOK_) return Control::nextButton;
            // The same route test enables the automatic button in renderRequirement, so the focus
            // does not land on it while it is disabled for lack of a route.
            if (selected_ && operations_.routeLabel(selected_->ID)) return Control::autoButton;
            return Control::officialButton;
        case 2: return Control::planetsCheck;
        case 3: return running_ ? Control::cancelButton : Control::nextButton;
        default: return Control::cancelButton;
    }
}

// Moves the focus only when the page, the running flag or the toolchain result has changed. Other
// redraws, such as after ticking the N16 box or switching the locale, leave it where the user put
// it. When a probe succeeds, the state goes from {1, 1, 0} to {1, 0, 1} and the focus moves from
// Cancel to Next.
void NativeWizard::placeFocus() {
    const std::array<int, 3> state = {page_, running_ ? 1 : 0, toolchainOK_ ? 1 : 0};
    if (state == focusState_) return;
    focusState_ = state;
    view_.setFocus(focusTarget());
}

// Draws the whole window again from the wizard's state, so any method may call it after changing
// that state. The focus is placed last, because its target must already be visible and enabled by
// then.
void NativeWizard::render() {
    view_.setLanguage(de());
    for (int page = 0; page <= 4; ++page) {
        // Goes through the controls of all five pages, so those of the page just left are hidden
        // in the same pass.
        for (Control control : pageControls(page)) view_.show(control, page == page_);
    }
    // Pages count from 0, steps from 1. Page 3 gives step 4, and page 4 would give 5 but is held
    // at 4, so the review and the installation share the last step.
    view_.setText(Control::stepLabel,
                  format(text("Schritt %d von 4", "Step %d of 4"), {std::to_string(std::min(page_ + 1, 4))}));
    const Header& header = kHeaders[page_];
    view_.setText(Control::title, text(header.titleDE, header.titleEN));
    view_.setText(Control::subtitle, text(header.subtitleDE, header.subtitleEN));
    renderPageText();

    // Back is visible on page 0 too but disabled there. It can be pressed on pages 1 to 3 while no
    // task runs, the same condition that stepBack checks.
    const bool inSteps = page_ >= 1 && page_ <= 3;
    view_.setText(Control::backButton, text(kBackLabel.german, kBackLabel.english));
    view_.enable(Control::backButton, inSteps && !running_);
    view_.show(Control::backButton, page_ <= 3);
    view_.show(Control::nextButton, page_ <= 3);
    view_.enable(Control::nextButton, !running_);
    const Label& next = page_ == 3 ? kInstallLabel : kNextLabel;
    view_.setText(Control::nextButton, text(next.german, next.english));
    const Label& cancel = page_ == 4 ? kCloseLabel : kCancelLabel;
    view_.setText(Control::cancelButton, text(cancel.german, cancel.english));
    // Cancel stays visible and enabled even during a task. Pressing it then leads to the warning
    // in refuseCloseWhileRunning, and focusTarget relies on it as the place to go when other
    // buttons are disabled.
    view_.show(Control::cancelButton, true);
    view_.enable(Control::cancelButton, true);
    updateTooltips();
    // Next is hidden on page 4, so the default role passes to the button that reads Close there.
    view_.setDefaultButton(page_ == 4 ? Control::cancelButton : Control::nextButton);
    placeFocus();
}

// Draws the texts of the current page only; the others are written when their page is reached,
// which also gives them the locale valid at that time.
void NativeWizard::renderPageText() {
    switch (page_) {
        case 0: renderChoicePage(); return;
        case 1: renderRequirementPage(); return;
        case 2: renderDataPage(); return;
        // Built anew at each drawing, so it follows both the controls and the locale.
        case 3: view_.setText(Control::summaryLabel, summary()); return;
        case 4: renderResultPage(); return;
        default: return;
    }
}

void NativeWizard::renderChoicePage() {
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
    view_.setText(Control::rootPickButton, text(kRootPickLabel.german, kRootPickLabel.english));
    // Only the placeholder depends on the locale. Replacing it in place keeps the package entries
    // at their indexes, on which selectedFromCombo depends.
    view_.replaceItem(Control::languageCombo, 0, text("– Bitte auswählen –", "– Please select –"));
}

// Writes the texts that depend only on the locale, then leaves the parts that depend on the task
// and the toolchain to renderRequirement.
void NativeWizard::renderRequirementPage() {
    view_.setText(Control::autoButton, text(kAutoLabel.german, kAutoLabel.english));
    view_.setText(Control::officialButton, text(kOfficialLabel.german, kOfficialLabel.english));
    view_.setText(Control::toolPickButton, text(kToolPickLabel.german, kToolPickLabel.english));
    view_.setText(Control::recheckButton, text(kRecheckLabel.german, kRecheckLabel.english));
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
}

void NativeWizard::renderDataPage() {
    // Without a selection there is no package to estimate, and the duration is drawn from 0
    // seconds.
    const long long seconds = selected_ ? selfTestEstimateSeconds(*selected_) : 0;
    view_.setText(Control::planetsCheck, text(kPlanetsLabel.german, kPlanetsLabel.english));
    view_.setText(Control::planetNote,
                  text("Empfohlen. Diese Daten werden für die präzise Berechnung benötigt und nur einmal "
                       "gespeichert.",
                       "Recommended. These data are needed for precise calculations and are stored only "
                       "once."));
    view_.setText(Control::n16Check, text(kN16Label.german, kN16Label.english));
    view_.setText(Control::n16Note,
                  text("Empfohlen für höchste Genauigkeit. Der einmalige Download und die Erzeugung können je "
                       "nach Rechner und Zeitraum bis zu drei Stunden dauern.",
                       "Recommended for maximum accuracy. The one-time download and generation can take up "
                       "to three hours depending on the computer and date range."));
    view_.setText(Control::startCaption, text("Beginn", "Start"));
    view_.setText(Control::endCaption, text("Ende", "End"));
    // The date range belongs to the N16 data alone.
    for (Control field : {Control::startCaption, Control::startEdit, Control::endCaption, Control::stopEdit}) {
        // Disabled fields keep their text, so ticking the box again brings back the range entered
        // before.
        view_.enable(field, view_.isChecked(Control::n16Check));
    }
    view_.setText(Control::selfCheck, text(kSelfTestLabel.german, kSelfTestLabel.english));
    view_.setText(Control::selfTestNote,
                  de() ? "Empfohlen. Der Test dauert voraussichtlich " + formatDuration(seconds) +
                             ". Er kann abgewählt werden; Hash- und Sicherheitsprüfungen bleiben immer aktiv."
                       : format("Recommended. The estimated duration is %s. It can be cleared; hash and "
                                "safety checks always remain active.",
                                {englishDuration(seconds)}));
}

// Sets only the two button captions. The heading, the details and the progress bar are written by
// startInstallation and the event handlers, so a redraw does not erase them.
void NativeWizard::renderResultPage() {
    view_.setText(Control::openButton, text(kOpenLabel.german, kOpenLabel.english));
    view_.setText(Control::anotherButton, text(kAnotherLabel.german, kAnotherLabel.english));
}

// Shows one of five states of the search. The progress bar is set before the selection is tested,
// so it follows running_ even when no language is selected.
void NativeWizard::renderRequirement() {
    view_.show(Control::requirementProgress, running_);
    view_.setMarquee(Control::requirementProgress, running_);
    if (!selected_) return;
    view_.setText(Control::requirementName, text("Benötigt: ", "Required: ") + selected_->Toolchain.Name);
    const bool hasRoute = operations_.routeLabel(selected_->ID).has_value();
    // Needs a route, no running task and a toolchain that has not been found yet. The three
    // buttons below only need the wizard to be idle, so another folder can still be picked after a
    // successful search.
    view_.enable(Control::autoButton, hasRoute && !running_ && !toolchainOK_);
    for (Control button : {Control::officialButton, Control::toolPickButton, Control::recheckButton}) {
        view_.enable(button, !running_);
    }
    // The order of the cases matters. Both tasks set running_, so the installation has to be told
    // apart first by its extra flag; the toolchain result counts only once nothing runs.
    if (running_ && installingToolchain_) {
        const std::string title =
            routeTitle(*selected_, operations_.routeLabel(selected_->ID).value_or(selected_->Toolchain.Name));
        view_.setText(Control::requirementStatus,
                      de() ? title + " wird automatisch installiert. Je nach Rechner und Verbindung kann das "
                                     "einige Minuten dauern …"
                           : "Installing " + title + " automatically. Depending on the computer and connection, "
                                                     "this can take several minutes…");
    } else if (running_) {
        view_.setText(Control::requirementStatus, text("Die vorhandene Installation wird gesucht und geprüft …",
                                                       "Looking for and checking an existing installation…"));
    } else if (toolchainOK_) {
        // The path comes from the last successful probe, which also set toolchainOK_.
        view_.setText(Control::requirementStatus,
                      text("Bereit.", "Ready.") + "\r\n" + text("Gefunden: ", "Found: ") + toolchainPath_);
    } else if (!hasRoute) {
        // With no route the automatic button is disabled, so the text points the user to the
        // official page instead.
        const Package& package = *selected_;
        view_.setText(Control::requirementStatus,
                      de() ? unverifiedRouteText(package)
                           : "No verified automatic installation is available for " + package.Language +
                                 " yet. Please install the toolchain yourself: " + package.Toolchain.OfficialURL);
    } else {
        view_.setText(Control::requirementStatus,
                      text("Noch nicht gefunden. „Automatisch installieren“ verwendet das für diese Sprache geprüfte "
                           "kostenlose Installationsrezept. Downloads werden vor der Verwendung mit SHA-256 geprüft.",
                           "Not found yet. “Install automatically” uses the tested free installation recipe for this "
                           "language. Downloads are verified with SHA-256 before use."));
    }
}

// Builds the quoted name used in the question and in the progress text. If the label already
// contains the product name, the label stands alone; otherwise it follows in brackets. For the
// product "Abc", the label "abc 2" gives “abc 2”, while the label "Xyz" gives “Abc” (Xyz).
std::string NativeWizard::routeTitle(const Package& package, const std::string& label) const {
    // The German closing mark is the same character as the English opening mark, so the pairs must
    // be chosen together.
    const std::string open = de() ? "„" : "“";
    const std::string close = de() ? "“" : "”";
    const std::string& product = package.Toolchain.Name;
    // Both sides are lowered, so a difference in case does not repeat the name. An empty product
    // name is tested first and leaves just the quoted label.
    if (product.empty() || toLower(label).find(toLower(product)) != std::string::npos) return open + label + close;
    return open + product + close + " (" + label + ")";
}

namespace {

// The switch has no default, so a compiler can warn when a new step is added without a name. The
// empty text after it covers values outside the enumeration.
std::string stepName(InstallStep step, bool de) {
    switch (step) {
        case InstallStep::core: return de ? "Rechenkern" : "Calculation core";
        case InstallStep::planets: return de ? "Planetendaten" : "Planet data";
        case InstallStep::n16: return de ? "N16-Daten" : "N16 data";
    }
    return "";
}

// Built like stepName. notRun means a chosen step that was not reached, while notChosen means the
// user left it out.
std::string stateName(StepState state, bool de) {
    switch (state) {
        case StepState::done: return de ? "installiert" : "installed";
        case StepState::failed: return de ? "fehlgeschlagen" : "failed";
        case StepState::notRun: return de ? "nicht ausgeführt" : "not run";
        case StepState::notChosen: return de ? "nicht gewählt" : "not selected";
    }
    return "";
}

}  // namespace

// Sums up a run in one or two lines. With the core done, planets failed and N16 not chosen, the
// English text is "Installation partly completed." followed by "Calculation core: installed ·
// Planet data: failed".
std::string NativeWizard::outcomeHeading(const OperationResult& result, const std::vector<StepOutcome>& steps) const {
    if (result.OK) return text("Installation erfolgreich abgeschlossen.", "Installation completed successfully.");
    // The core is the first step, so its state decides between partly and not completed. The test
    // for an empty list is needed because a task ended by an exception reports no steps.
    const bool coreDone = !steps.empty() && steps.front().state == StepState::done;
    std::string heading = coreDone ? text("Installation teilweise abgeschlossen.", "Installation partly completed.")
                                   : text("Installation nicht abgeschlossen.", "Installation was not completed.");
    std::vector<std::string> states;
    for (const StepOutcome& outcome : steps) {
        // Steps the user left out would only lengthen the heading; outcomeSummary still lists
        // them.
        if (outcome.state != StepState::notChosen) {
            states.push_back(stepName(outcome.step, de()) + ": " + stateName(outcome.state, de()));
        }
    }
    if (!states.empty()) heading += "\r\n" + join(states, " · ");
    return heading;
}

// Writes one line for each step, chosen or not, then the message, then the detail if there is any.
// A failed run gets closing advice as well. Blocks are parted by empty entries, which join turns
// into blank lines.
std::string NativeWizard::outcomeSummary(const OperationResult& result, const std::vector<StepOutcome>& steps) const {
    std::vector<std::string> lines;
    for (const StepOutcome& outcome : steps) {
        std::string name = stepName(outcome.step, de());
        // Only the core differs from language to language, so it alone carries the language name;
        // the data are shared.
        if (outcome.step == InstallStep::core && selected_) name += " (" + selected_->Language + ")";
        lines.push_back(name + ": " + stateName(outcome.state, de()));
    }
    lines.push_back("");
    lines.push_back(result.Message);
    if (!result.Detail.empty()) {
        lines.push_back("");
        lines.push_back(result.Detail);
    }
    // Each step reports separately, so a later failure does not undo an earlier success; the
    // advice tells the user so.
    if (!result.OK) {
        lines.push_back("");
        lines.push_back(text("Was bereits installiert wurde, bleibt erhalten. Beheben Sie die Ursache und starten Sie "
                             "die Installation erneut; „Weitere Sprache installieren“ führt zum Anfang zurück.",
                             "What was already installed stays installed. Fix the cause and start the installation "
                             "again; “Install another language” leads back to the start."));
    }
    return join(lines, "\r\n");
}

// Passes the complete list at each drawing, so the tooltips change language together with the
// labels.
void NativeWizard::updateTooltips() {
    std::vector<std::pair<Control, std::string>> tips;
    for (const Tip& tip : kTooltips) tips.emplace_back(tip.control, text(tip.german, tip.english));
    view_.setTooltips(tips);
}

}  // namespace kcm
