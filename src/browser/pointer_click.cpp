// Element::pointer_click: Element Click's own steps, done by one page script and one pointer action.
#include "browser/webdriver_client.h"
#include "browser/webdriver_commands.h"
#include "browser/webdriver_errors.h"

#include <string>

namespace vorn::webdriver
{
namespace
{
// Brings the element into view as chromedriver does before a click: only when no part of it is in view,
// in the window or in the scrolled containers around it, and then to the view's bottom edge (a bar fixed
// there may then cover it: Element Click reports that too). Answers the in-view centre point {point: [x, y]} to press,
// or the W3C error and its message. The centre is that of the element's first layout box clipped to the viewport; what
// the hit test finds there must be the element or inside it, else the press would land on whatever covers it.
constexpr const char *PRESS_POINT_SCRIPT = R"JS('use strict';
const element = arguments[0];
const viewWidth = window.innerWidth, viewHeight = window.innerHeight;
const centre = () => {
  const boxes = element.getClientRects();
  if (boxes.length === 0) return null;
  const box = boxes[0];
  let left = Math.max(0, Math.min(box.left, box.right)), right = Math.min(viewWidth, Math.max(box.left, box.right));
  let top = Math.max(0, Math.min(box.top, box.bottom)), bottom = Math.min(viewHeight, Math.max(box.top, box.bottom));
  // What a scrolled container around the element hides of it is not in view either.
  for (let node = element.parentElement; node && node !== document.documentElement; node = node.parentElement) {
    const style = getComputedStyle(node);
    if (style.overflowX === 'visible' && style.overflowY === 'visible') continue;
    const clip = node.getBoundingClientRect();
    left = Math.max(left, clip.left); right = Math.min(right, clip.right);
    top = Math.max(top, clip.top); bottom = Math.min(bottom, clip.bottom);
  }
  const x = Math.floor((left + right) / 2), y = Math.floor((top + bottom) / 2);
  const inView = left <= right && top <= bottom && x >= 0 && y >= 0 && x < viewWidth && y < viewHeight;
  return {x, y, inView};
};
let point = centre();
if (point === null)
  return {error: 'element not interactable', message: 'element has no size and location'};
if (!point.inView) {
  element.scrollIntoView({behavior: 'instant', block: 'end', inline: 'nearest'});
  point = centre();
  if (point === null || !point.inView)
    return {error: 'element not interactable', message: 'element could not be scrolled into view'};
}
const {x, y} = point;
const root = element.getRootNode();
const hit = (typeof root.elementFromPoint === 'function' ? root : document).elementFromPoint(x, y);
if (hit !== element && !(hit && element.contains(hit))) {
  const name = hit ? '<' + hit.tagName.toLowerCase() + (hit.id ? ' id="' + hit.id + '"' : '') +
      (typeof hit.className === 'string' && hit.className ? ' class="' + hit.className + '"' : '') + '>' : 'nothing';
  return {error: 'element click intercepted',
          message: 'Element is not clickable at point (' + x + ', ' + y + '). Other element would receive the click: ' + name};
}
return {point: [x, y]};
)JS";

int coordinate(const Json &value)
{
    if (!value.is_number_integer())
        throw ProtocolError("protocol", "pointer_click: the press point is not a pair of whole numbers");
    return value.get<int>();
}
} // namespace

void Element::pointer_click() const
{
    const Json answer = m_session->execute_script(PRESS_POINT_SCRIPT, Json::array({to_json()}));
    if (!answer.is_object())
        throw ProtocolError("protocol", "pointer_click: the page answered no press point");
    if (const auto error = answer.find("error"); error != answer.end())
    {
        const auto message = answer.find("message");
        throw_error(error->is_string() ? error->get<std::string>() : std::string(),
                    message != answer.end() && message->is_string() ? message->get<std::string>() : std::string());
    }
    const auto point = answer.find("point");
    if (point == answer.end() || !point->is_array() || point->size() != 2)
        throw ProtocolError("protocol", "pointer_click: the page answered no press point");

    // The point the hit test judged, not the driver's own idea of the centre: the press lands where
    // nothing covers the element. Mouse events as Element Click sends them: a move, a press, a release.
    Json press = Json::array();
    press.push_back(Json{{"type", "pointerMove"},
                         {"duration", 0},
                         {"origin", "viewport"},
                         {"x", coordinate((*point)[0])},
                         {"y", coordinate((*point)[1])}});
    press.push_back(Json{{"type", "pointerDown"}, {"button", 0}});
    press.push_back(Json{{"type", "pointerUp"}, {"button", 0}});
    Json mouse{{"type", "pointer"},
               {"id", "vorn-mouse"},
               {"parameters", Json{{"pointerType", "mouse"}}},
               {"actions", std::move(press)}};
    m_session->command(command_spec("performActions"), Json{{"actions", Json::array({std::move(mouse)})}});
}
} // namespace vorn::webdriver
