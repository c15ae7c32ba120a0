#pragma once

// The program body: the application object whose event dispatch ends every escaped exception in the
// program's exception handler, the single-instance rule, and the start-up and shutdown order.

#include <QApplication>
#include <QString>

#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLocalServer;
class QSocketNotifier;

namespace app {

class TMainForm;

// The application object. An exception that leaves an event handler reaches the program's exception
// handler here instead of ending the process.
class TZudoraApplication final : public QApplication {
public:
    TZudoraApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// The name the running instance listens on: the main window's class name and the user id, so one instance
// runs per user. A program folder named by $ZUDORAQV3_HOME (homeOverride: tests, packaging) adds that folder,
// so that such an instance runs apart from the user's own and from those of other folders.
QString InstanceName(const std::string& homeOverride);

// Where the instance named name listens: its socket in the temporary folder ($TMPDIR), as two starts of one
// session find it. A socket's path has a fixed limit (107 bytes on Linux); when the temporary folder is
// too long for it, the socket goes in the user's runtime folder ($XDG_RUNTIME_DIR), else in /tmp.
QString InstanceServerPath(const QString& name, const QString& tempFolder, const QString& runtimeFolder);
QString InstanceServerPath(const QString& name);

// The running instance's end of the single-instance rule: a local server that brings the main window
// forward when a second start asks for it. With control set (ZUDORAQV3_TEST_CONTROL=1) it also answers
// "mode" with the mode's log name, "modal" with the caption of the window open modally ("NONE" without
// one) and "busy" with 1 while a job or a modal window runs (else 0), takes "quit" as the user closing the
// window, "fail" as a fault in an event handler, "trigger NAME" as a click on the action of that name (the
// main window's, or of a window open over it), "select N" as a click on cue N's cell of the first page and
// "answer TEXT" as a click on the button of that text in the window open modally (a question, a file dialog).
// Those acted on later are answered "sent" once queued, so that they run in the order they came. Tests drive
// the built program that way, and only the user who runs it can reach the server.
class TInstanceServer {
public:
    TInstanceServer(const QString& name, bool control);
    ~TInstanceServer();
    TInstanceServer(const TInstanceServer&) = delete;
    TInstanceServer& operator=(const TInstanceServer&) = delete;

    bool Listening() const;
    // Stops listening and removes the socket; the destructor does it too.
    void Close();
    // How often a second start asked the window to come forward.
    int Activations() const { return m_activations; }

private:
    void Serve();

    std::unique_ptr<QLocalServer> m_server;
    std::unique_ptr<QObject> m_failing;
    bool m_control = false;
    int m_activations = 0;
};

// The second start's end: looks for a running instance up to four times, waiting between the looks; on the
// fourth find it asks that instance to come forward and answers true (this process then ends). False when
// no instance is running, or the one found has gone meanwhile.
inline constexpr int InstanceLooks = 4;
inline constexpr uint32_t InstanceLookIntervalMs = 1000;
bool ActivateRunningInstance(const QString& name, const std::function<void(uint32_t ms)>& wait);

// The program folder held by one process: an exclusive lock on the folder itself, which needs neither a
// temporary folder nor the right to write, and goes with the process however it ends.
class TFolderLock {
public:
    enum class State { Held, Busy, Unavailable };
    TFolderLock() = default;
    ~TFolderLock();
    TFolderLock(const TFolderLock&) = delete;
    TFolderLock& operator=(const TFolderLock&) = delete;

    // Tries once; Unavailable when the folder cannot be opened or the file system has no locks.
    State Take(const std::string& folder);
    State Current() const { return m_state; }
    const std::string& Problem() const { return m_problem; }

private:
    int m_fd = -1;
    State m_state = State::Unavailable;
    std::string m_problem;
};

// The single-instance rule of a start: one instance per user, and one per program folder named by
// $ZUDORAQV3_HOME. A running instance that answers on server is brought forward (Activated). Otherwise
// the start takes the folder (Run); while another process holds it without answering (it starts or ends),
// the look is repeated every second until giveUpMs have passed (Refused), or until stop says so.
enum class InstanceCheck { Run, Activated, Refused };
inline constexpr uint32_t HeldFolderWaitMs = 10000;
InstanceCheck CheckSingleInstance(const QString& server, const std::string& folder, TFolderLock& lock,
                                  const std::function<void(uint32_t ms)>& wait, uint32_t giveUpMs,
                                  const std::function<bool()>& stop);
// The text for a start that finds its program folder held by a program that does not answer.
std::string FolderHeldText(const std::string& folder);

// Writes past the process's file-size limit (ulimit -f) fail with EFBIG, which every save reports and
// survives, instead of the signal ending the process with all unsaved work.
void IgnoreFileSizeSignal();

// Catches SIGTERM, SIGHUP and SIGINT from the first moment of the program on: their handler writes into
// the pipe that TEndSignals reads once the application object is there, so a signal during the slow steps
// of start-up is acted on when the window runs instead of ending the process with nothing saved.
void CatchEndSignals();

// The signals that ask the program to end: SIGTERM, SIGHUP and SIGINT. Their handler only writes the
// signal's number into a pipe, which the GUI thread reads in its event loop. The first asks the main window
// to close as its close box does; the second ends the program without questions, through the same
// termination; later ones change nothing. When the end the first began stops (a window or a question kept
// the program open), the next signal is a first again. One object at a time; while it lives it owns the
// three signals' handling, and when it goes they are handled as before CatchEndSignals or the object came,
// unless it was told to hold them to the process's end.
class TEndSignals {
public:
    static constexpr size_t SignalCount = 3;
    struct Actions {
        std::function<void()> close; // run from the event loop
        std::function<void()> end;
    };
    TEndSignals();
    ~TEndSignals();
    TEndSignals(const TEndSignals&) = delete;
    TEndSignals& operator=(const TEndSignals&) = delete;

    // From now on the signals act through these; what came before acts now.
    void Act(Actions actions);
    // The window goes: later signals change nothing.
    void Stop();
    // The signals stay caught when the object goes, until the process exits: one that comes during the
    // program's last steps is kept in the pipe for LogEndSignalsLeft instead of ending the process with its
    // default action, which would cut the log and the exit status.
    void HoldToProcessEnd() { m_holdToProcessEnd = true; }
    // The end the signals asked for has stopped, and the program runs on as before: the next signal is a
    // first again. Acts on the object that lives now, if any.
    static void EndStopped();
    int Received() const { return m_received; }
    // A second signal of the same end came: the program ends without questions.
    bool EndWanted() const { return m_ending >= 2; }

private:
    void Read();
    void Apply(int previous);

    std::unique_ptr<QSocketNotifier> m_notifier;
    struct sigaction m_previous[SignalCount] {};
    Actions m_actions;
    int m_received = 0; // in this run
    int m_ending = 0;   // since the end they ask for began
    bool m_stopped = false;
    bool m_holdToProcessEnd = false;
};

// Logs the end signals that came after the object that read them had gone (the program's last steps), and
// that they change nothing. The log system must still be there.
void LogEndSignalsLeft();

// What the end signals do to the running main window: the first closes it as its close box does, after what
// is open over it; the second ends the program without questions.
TEndSignals::Actions MainWindowEndActions(TMainForm* window);

// The program folder. It is the executable's folder, as the program has always had it, unless that folder
// cannot be written (an installed program): then it is the user's data folder for the program,
// $XDG_DATA_HOME/zudoraqv3/, else ~/.local/share/zudoraqv3/. $ZUDORAQV3_HOME, when set, overrides both.
// The answer for the given facts: empty keeps the executable's folder.
std::string ProgramHomeFor(bool executableFolderWritable, const char* xdgDataHome, const char* home);
bool FolderWritable(const std::string& folder);
// Makes the choice for this process (sets $ZUDORAQV3_HOME when it moves the folder). Runs before anything
// reads the program folder.
void ChooseProgramFolder();

// Makes the program folder when it is missing and tries a file in it. When that fails, the text for the
// user: the folder, why, and that this run keeps nothing there; else empty. Tried, not judged by permission
// bits, which mean nothing to root or on a read-only disk.
std::string ProgramFolderProblem(const std::string& folder);
// The one warning at start about what this run cannot keep, through the program's message routines: the
// program folder that cannot be written, then what the simulated boards found with their files (what each
// board runs with then is theirs to say). Nothing is shown when there is nothing to say.
void ReportStartProblems(const std::string& folderProblem, const std::vector<std::string>& boardProblems);
// A simulated board's card file that could not be written while the program runs, told as the start-up
// warning tells a board's problem, and kept for the rest of the machine's life by the board's serial number:
// the file takes no write after it. Callable from any thread: the log line is written at once, and the warning
// waits on the main thread until no job, wait box or question is on the screen.
void ReportCardFileFault(uint32_t serial, const std::string& text);
// The text of the card-file fault of the board with that serial number, or empty. A job that meets the fault
// asks for it to tell it as the cause of its failure: the warning waiting to be shown is then dropped.
std::string TellCardFileFault(uint32_t serial);
// The machine is gone: its boards' faults go with it.
void ForgetCardFileFaults();

// The program's own read-only files (its help) installed apart from the executable, relative to its folder.
inline constexpr char InstalledDataFolder[] = "../share/zudoraqv3/";
// The help file: the program path with ".html" when it is there, else the one beside the executable, else
// the installed one. When none is there, the path where it is missing.
std::string HelpFileFor(const std::string& executablePath, const std::string& programPath);
std::string HelpFileName();

// The program's units, started before its application object in the order they build on each other (the
// system unit, the clipboard formats, the frame tables, the ILDA palettes, the fonts, the text import), and
// ended after it in reverse, the log system excepted. RunProgram runs them so; tests that go through the
// program's start run them too.
void StartUnits();
void EndUnits();

// One step of the program's end: what it throws is logged, and the steps after it still run.
void EndStep(const char* name, const std::function<void()>& step);

// The whole program: returns the process's exit status.
int RunProgram(int argc, char** argv);

} // namespace app
