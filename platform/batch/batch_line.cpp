#include "platform/batch/batch_line.h"

#include <algorithm>
#include <cctype>

namespace velunor::platform {
namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}
bool isOperator(char c) {
    return c == '>' || c == '<' || c == '|' || c == '&';
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

struct Word {
    std::string text;
    // Written without quotes or carets: only such a digit can name a stream.
    bool plain = true;
    BatchLineProblem problem = BatchLineProblem::None;
};

class LineCursor {
  public:
    explicit LineCursor(std::string_view line) : line_(line) {}

    bool atEnd() const { return position_ >= line_.size(); }
    char peek() const { return atEnd() ? '\0' : line_[position_]; }
    void advance() { ++position_; }
    void skipBlanks() {
        while (!atEnd() && isBlank(peek()))
            advance();
    }

    // Reads up to the next blank or operator outside quotes.
    Word readWord() {
        Word word;
        bool quoted = false;
        while (!atEnd()) {
            const char c = peek();
            if (quoted) {
                advance();
                if (c == '"')
                    quoted = false;
                else
                    word.text += c;
                continue;
            }
            if (isBlank(c) || isOperator(c))
                break;
            advance();
            if (c == '"') {
                quoted = true;
                word.plain = false;
            } else if (c == '^') {
                // A caret at the end of a line joins the next line in cmd;
                // lines are never joined here.
                if (atEnd()) {
                    word.problem = BatchLineProblem::UnsupportedSyntax;
                    return word;
                }
                word.text += peek();
                word.plain = false;
                advance();
            } else {
                word.text += c;
            }
        }
        return word;
    }

  private:
    std::string_view line_;
    std::size_t position_ = 0;
};

BatchLine refused(BatchLineProblem problem) {
    BatchLine line;
    line.problem = problem;
    return line;
}

} // namespace

BatchLine parseBatchLine(std::string_view text) {
    LineCursor cursor(text);
    cursor.skipBlanks();
    while (cursor.peek() == '@') {
        cursor.advance();
        cursor.skipBlanks();
    }
    if (cursor.peek() == ':')
        return {};

    BatchLine line;
    for (;;) {
        cursor.skipBlanks();
        if (cursor.atEnd())
            return line;
        const char c = cursor.peek();
        if (c == '>') {
            cursor.advance();
            RedirectionMode mode = RedirectionMode::Replace;
            if (cursor.peek() == '>') {
                cursor.advance();
                mode = RedirectionMode::Append;
            }
            cursor.skipBlanks();
            if (cursor.atEnd() || cursor.peek() == '>')
                return refused(BatchLineProblem::MissingRedirectionTarget);
            if (isOperator(cursor.peek()))
                return refused(BatchLineProblem::UnsupportedSyntax);
            Word target = cursor.readWord();
            if (target.problem != BatchLineProblem::None)
                return refused(target.problem);
            // `> ""` names no file either.
            if (target.text.empty())
                return refused(BatchLineProblem::MissingRedirectionTarget);
            line.redirection = OutputRedirection{std::move(target.text), mode};
            continue;
        }
        if (isOperator(c))
            return refused(BatchLineProblem::UnsupportedSyntax);

        Word word = cursor.readWord();
        if (word.problem != BatchLineProblem::None)
            return refused(word.problem);
        // A single digit just before `>` names the stream to redirect.
        if (cursor.peek() == '>' && word.plain && word.text.size() == 1 &&
            std::isdigit(static_cast<unsigned char>(word.text[0]))) {
            if (word.text != "1")
                return refused(BatchLineProblem::UnsupportedSyntax);
            continue;
        }
        // Nothing after rem is read, operators included, as in cmd.
        if (line.words.empty() && word.plain && equalsIgnoringCase(word.text, "rem"))
            return {};
        line.words.push_back(std::move(word.text));
    }
}

} // namespace velunor::platform
