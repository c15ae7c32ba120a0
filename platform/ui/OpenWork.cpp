/*
 * Keeps the main thread's records of open work: how many modal runs are nested now, which
 * stoppable jobs are running, and whether the program ends without questions. TModalRun and
 * TJobCancel add themselves when built and remove themselves when destroyed, so a count or list
 * entry lasts exactly as long as its object. TCloseQuery marks its window with a dynamic property
 * instead.
 */
#include "platform/ui/OpenWork.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace ui {

namespace {
// Main thread only.
int g_modalDepth = 0;
std::vector<TJobCancel*> g_jobs;
bool g_withoutQuestions = false;
constexpr char AsksToCloseProperty[] = "zqAsksToClose";
} // namespace

int ModalDepth() {
    return g_modalDepth;
}

TModalRun::TModalRun() {
    ++g_modalDepth;
}

TModalRun::~TModalRun() {
    --g_modalDepth;
}

TJobCancel::TJobCancel(std::function<void()> cancel) : m_cancel(std::move(cancel)) {
    g_jobs.push_back(this);
}

TJobCancel::~TJobCancel() {
    std::erase(g_jobs, this);
}

bool CancelRunningJobs() {
    // A cancel may end its job, and so its entry, before it returns: the list is read from a copy.
    const std::vector<TJobCancel*> jobs = g_jobs;
    bool stopped = false;
    for (TJobCancel* job : jobs) {
        // A job whose entry left the live list during an earlier cancel in this loop is skipped,
        // and a job already cancelled is not cancelled again, so stopped becomes true only on a
        // first cancel.
        if (std::find(g_jobs.begin(), g_jobs.end(), job) == g_jobs.end() || job->m_cancelled)
            continue;
        job->m_cancelled = true;
        stopped = true;
        if (job->m_cancel)
            job->m_cancel();
    }
    return stopped;
}

bool JobsRunning() {
    return !g_jobs.empty();
}

TCloseQuery::TCloseQuery(QWidget* window) : m_window(window) {
    if (window)
        window->setProperty(AsksToCloseProperty, true);
}

TCloseQuery::~TCloseQuery() {
    if (m_window)
        m_window->setProperty(AsksToCloseProperty, QVariant());
}

bool AsksToClose(const QWidget* window) {
    return window && window->property(AsksToCloseProperty).toBool();
}

void EndWithoutQuestions(bool ending) {
    g_withoutQuestions = ending;
}

bool EndingWithoutQuestions() {
    return g_withoutQuestions;
}

} // namespace ui
