/*
 * Records every dialog and message box the program asks for, under one mutex, so calls from other
 * threads and the test's reads do not interleave. Each call takes its answer from the queue the
 * test filled with QueueAnswer, else the service's default for the buttons or flags offered. Clear
 * resets the record, the queue and the beep count together.
 */
#include "tests/support/RecordingMessages.h"

namespace support {

// Runs only with m_mutex already held by MessageDialog or MessageBox. Queued answers go first in,
// first out, each used once, so two queued answers serve the next two messages whatever kind they
// are.
int RecordingMessages::Answer(int fallback) {
    if (m_answers.empty())
        return fallback;
    const int answer = m_answers.front();
    m_answers.pop_front();
    return answer;
}

int RecordingMessages::MessageDialog(const std::u16string& text, int kind, unsigned buttons, int helpContext) {
    std::scoped_lock lock(m_mutex);
    Message message;
    message.source = Source::Dialog;
    message.text = text;
    message.kind = kind;
    message.buttons = buttons;
    message.helpContext = helpContext;
    message.answer = Answer(os::DefaultDialogResult(buttons));
    m_messages.push_back(message);
    return message.answer;
}

int RecordingMessages::MessageBox(void* owner, const std::u16string& text, const std::u16string& caption,
                                  unsigned flags) {
    std::scoped_lock lock(m_mutex);
    Message message;
    message.source = Source::Box;
    message.text = text;
    message.caption = caption;
    message.flags = flags;
    message.owner = owner;
    message.answer = Answer(os::DefaultMessageBoxResult(flags));
    m_messages.push_back(message);
    return message.answer;
}

void RecordingMessages::Beep() {
    std::scoped_lock lock(m_mutex);
    ++m_beeps;
}

void RecordingMessages::QueueAnswer(int result) {
    std::scoped_lock lock(m_mutex);
    m_answers.push_back(result);
}

std::vector<RecordingMessages::Message> RecordingMessages::Messages() const {
    std::scoped_lock lock(m_mutex);
    return m_messages;
}

size_t RecordingMessages::Count() const {
    std::scoped_lock lock(m_mutex);
    return m_messages.size();
}

RecordingMessages::Message RecordingMessages::Last() const {
    std::scoped_lock lock(m_mutex);
    // A default Message (source Dialog, empty text, answer 0) stands for no message, so callers
    // need not check Count first.
    return m_messages.empty() ? Message{} : m_messages.back();
}

bool RecordingMessages::Saw(const std::string& fragment) const {
    std::scoped_lock lock(m_mutex);
    for (const Message& message : m_messages) {
        if (message.TextUtf8().find(fragment) != std::string::npos)
            return true;
    }
    return false;
}

int RecordingMessages::Beeps() const {
    std::scoped_lock lock(m_mutex);
    return m_beeps;
}

void RecordingMessages::Clear() {
    std::scoped_lock lock(m_mutex);
    m_messages.clear();
    m_answers.clear();
    m_beeps = 0;
}

} // namespace support
