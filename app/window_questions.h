#pragma once
// The flow's open questions: each box, the completion dialog, the Open dialog and Port Setup is
// asked under a number and answered later, when the view calls back with it; what follows the
// answer is kept here until then. An answer for a number that is not open (answered already, or
// never asked) is ignored.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "app/window_view.h"

namespace tarvex {

struct QuestionAnswer {
    BoxAnswer box = BoxAnswer::cancel;
    std::string path;                       // the Open dialog: the file chosen, empty for Cancel
    std::optional<PortSetupChoice> choice;  // Port Setup: nothing for Cancel
};

class Questions {
  public:
    using Then = std::function<void(const QuestionAnswer&)>;

    // A new question's number; `then` runs with its answer.
    int add(Then then) {
        const int number = ++last_;
        open_.emplace(number, std::move(then));
        return number;
    }
    // Runs what follows the answer to `number`, once.
    void answer(int number, const QuestionAnswer& answer) {
        const auto it = open_.find(number);
        if (it == open_.end()) return;
        Then then = std::move(it->second);
        open_.erase(it);
        if (then) then(answer);
    }
    bool any_open() const { return !open_.empty(); }
    // Forgets every open question: what would have followed them is dropped (a worker waiting
    // for one is answered 0 as its reply goes).
    void clear() { open_.clear(); }

  private:
    int last_ = 0;
    std::map<int, Then> open_;
};

}  // namespace tarvex
