#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/MessageService.h"

namespace support {

// The message service of every test binary: it records each message and answers from a queue of results
// the test programmed, else with the default button, so no test ever waits on a person.
class RecordingMessages final : public os::IMessageService {
public:
    enum class Source { Dialog, Box };
    struct Message {
        Source source = Source::Dialog;
        std::u16string text;
        std::u16string caption; // message boxes only
        int kind = 0;           // dialogs: the message kind
        unsigned buttons = 0;   // dialogs: the button set
        int helpContext = 0;
        unsigned flags = 0; // message boxes: the flags
        void* owner = nullptr;
        int answer = 0;

        std::string TextUtf8() const { return os::Utf16ToUtf8(text); }
        std::string CaptionUtf8() const { return os::Utf16ToUtf8(caption); }
    };

    int MessageDialog(const std::u16string& text, int kind, unsigned buttons, int helpContext) override;
    int MessageBox(void* owner, const std::u16string& text, const std::u16string& caption, unsigned flags) override;
    void Beep() override;

    // The next messages get these answers, in order, whatever they offer.
    void QueueAnswer(int result);
    std::vector<Message> Messages() const;
    size_t Count() const;
    // The last message; an empty one when there is none.
    Message Last() const;
    // True when some recorded message's text contains the fragment (UTF-8).
    bool Saw(const std::string& fragment) const;
    int Beeps() const;
    // Forgets the messages, the queued answers and the beeps (done before every test).
    void Clear();

private:
    int Answer(int fallback);

    mutable std::mutex m_mutex;
    std::vector<Message> m_messages;
    std::deque<int> m_answers;
    int m_beeps = 0;
};

} // namespace support
