// User interface services: message boxes go to a sink (one line on standard error by default).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

constexpr uint16_t MB_OK = 0x0000;
constexpr uint16_t MB_OKCANCEL = 0x0001;
constexpr uint16_t MB_YESNO = 0x0004;
constexpr uint16_t MB_ICONHAND = 0x0010;
constexpr uint16_t MB_ICONEXCLAMATION = 0x0030;
constexpr uint16_t MB_ICONINFORMATION = 0x0040;

constexpr int16_t IDOK = 1;
constexpr int16_t IDCANCEL = 2;
constexpr int16_t IDYES = 6;
constexpr int16_t IDNO = 7;

struct UserServices {
    int16_t (*message_box)(uint16_t owner, const char* text, const char* caption, uint16_t flags);
};

const UserServices& DefaultUser();
const UserServices& User();

// Shows the box and answers the button chosen. The default sink writes "<caption>: <text>" and a
// newline to standard error and answers IDOK (IDYES for a yes/no box).
int16_t MessageBox(uint16_t owner, const char* text, const char* caption, uint16_t flags);

struct MessageBoxRecord {
    uint16_t owner;
    std::string caption;
    std::string text;
    uint16_t flags;
};

// Test seam: records every message box shown during its life instead of printing it, and answers
// each with `answer`.
class MessageBoxCapture {
  public:
    explicit MessageBoxCapture(int16_t answer = IDOK);
    ~MessageBoxCapture();
    MessageBoxCapture(const MessageBoxCapture&) = delete;
    MessageBoxCapture& operator=(const MessageBoxCapture&) = delete;
    const std::vector<MessageBoxRecord>& boxes() const { return boxes_; }

  private:
    static int16_t Record(uint16_t owner, const char* text, const char* caption, uint16_t flags);
    std::vector<MessageBoxRecord> boxes_;
    int16_t answer_;
    MessageBoxCapture* outer_;
    UserServices services_;
    struct Override;
    Override* override_;
};
