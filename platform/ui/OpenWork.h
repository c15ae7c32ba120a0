#pragma once

// What the program has open on the main thread beyond its main window: the modal windows and questions that
// run (each on a command's stack below the event loop that runs now), and the jobs that can be stopped as
// their own Cancel stops them. The main window's close waits for them, and the program's end without
// questions makes every later modal run return at once, unanswered.

#include <functional>

#include <QPointer>
#include <QWidget>

namespace ui {

// How many modal windows, dialogs and questions run inside each other now (main thread only). While it is
// above 0, the command that opened the outermost one has not returned.
int ModalDepth();

// Counts one modal run for as long as it lives.
class TModalRun {
public:
    TModalRun();
    ~TModalRun();
    TModalRun(const TModalRun&) = delete;
    TModalRun& operator=(const TModalRun&) = delete;
};

// A job that the user can stop, for as long as it runs: cancel does what the job's own Cancel does. The
// program's end stops running jobs through it.
class TJobCancel {
public:
    explicit TJobCancel(std::function<void()> cancel);
    ~TJobCancel();
    TJobCancel(const TJobCancel&) = delete;
    TJobCancel& operator=(const TJobCancel&) = delete;

private:
    std::function<void()> m_cancel;
    bool m_cancelled = false;
    friend bool CancelRunningJobs();
};

// Stops every running job that can be stopped, each once; true when it stopped one that had not been stopped.
bool CancelRunningJobs();
bool JobsRunning();

// A window's close that asks the user first (whether to keep a change), for as long as it asks: the question
// up over the window then decides whether the window closes.
class TCloseQuery {
public:
    explicit TCloseQuery(QWidget* window);
    ~TCloseQuery();
    TCloseQuery(const TCloseQuery&) = delete;
    TCloseQuery& operator=(const TCloseQuery&) = delete;

private:
    QPointer<QWidget> m_window;
};
// True while the window's close asks its question.
bool AsksToClose(const QWidget* window);

// The program ends without questions from now on: a modal window or question that would start returns at
// once with its closed answer (Cancel, or what its close box gives).
void EndWithoutQuestions(bool ending = true);
bool EndingWithoutQuestions();

} // namespace ui
