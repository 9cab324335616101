/*
 * Reads from the open page what it currently says about a payment: visible texts with the
 * completion word, the toast, and whether a busy sign shows. One script collects all three in a
 * single call, and the C++ side checks the shape of its answer before filling a PaymentAnswer.
 * Texts listed in `before` are left out, so a caller can pass what stood there earlier and get
 * just the new ones.
 */
#include "site/payment_answer.h"

#include "browser/page_script.h"

#include <QString>

#include <stdexcept>

namespace vorn::site
{
namespace
{
const std::string &payment_answer_script()
{
    // The body calls `shown` and `text` without defining them, so script_with_element_rules has to
    // supply both. A text node holding the word is judged by its parent's whole text: "결제가
    // 완료되었습니다" passes, while "결제가 완료되지 않았습니다" is dropped by NOT_DONE.
    static const std::string script =
        page::script_with_element_rules("word, before, notVerdict, toastSelector, busySelector", R"JS(
  // "결제가 완료되지 않았습니다", "미완료": the word, but not the verdict.
  var NOT_DONE = /미완료|완료\s*(되지|하지|되지\s*않|할\s*수\s*없|못)/;
  var texts = [];
  var root = document.body || document.documentElement;
  var walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (var node = walker.nextNode(); node; node = walker.nextNode()) {
    if ((node.nodeValue || '').indexOf(word) < 0) continue;
    var holder = node.parentElement;
    if (!holder || holder.closest(notVerdict) || !shown(holder, true)) continue;
    var said = text(holder);
    if (said.indexOf(word) < 0 || NOT_DONE.test(said) || before.indexOf(said) >= 0 || texts.indexOf(said) >= 0)
      continue;
    texts.push(said);
  }
  var toast = document.querySelector(toastSelector);
  var busy = Array.prototype.some.call(document.querySelectorAll(busySelector), function (node) {
    return shown(node, true);
  });
  return {'texts': texts, 'toast': toast && shown(toast, true) ? text(toast) : null, 'busy': busy};)JS");
    return script;
}

[[noreturn]] void unreadable(const Json &answer)
{
    // The dump is cut to 200 bytes so that a large answer does not fill the message.
    throw std::runtime_error("the page gave an unreadable payment answer: " + answer.dump().substr(0, 200));
}
} // namespace

PaymentAnswer read_payment_answer(webdriver::Session &session, const std::vector<std::string> &before)
{
    // The arguments are matched by position, so their order has to follow the parameter names
    // given in payment_answer_script.
    const Json answer = session.execute_script(
        payment_answer_script(),
        Json::array({COMPLETION_WORD, before, NOT_A_VERDICT, PAYMENT_TOAST, PAYMENT_BUSY_SIGNS}));
    if (!answer.is_object())
        unreadable(answer);
    PaymentAnswer read;
    const auto texts = answer.find("texts");
    // `texts` is required, whereas a missing `toast` or `busy` leaves the default of PaymentAnswer
    // in place.
    if (texts == answer.end() || !texts->is_array())
        unreadable(answer);
    for (const Json &each : *texts)
    {
        if (!each.is_string())
            unreadable(answer);
        read.completion_texts.push_back(each.get<std::string>());
    }
    if (const auto toast = answer.find("toast"); toast != answer.end() && !toast->is_null())
    {
        if (!toast->is_string())
            unreadable(answer);
        // Trimmed through QString, which also strips Unicode blanks such as the no-break space; a
        // toast with nothing else in it counts as no toast.
        const QString text = QString::fromStdString(toast->get<std::string>()).trimmed();
        if (!text.isEmpty())
            read.toast = text.toStdString();
    }
    if (const auto busy = answer.find("busy"); busy != answer.end())
    {
        if (!busy->is_boolean())
            unreadable(answer);
        read.busy = busy->get<bool>();
    }
    return read;
}
} // namespace vorn::site
