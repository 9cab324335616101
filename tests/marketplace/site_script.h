/*
 * Holds the shop's browser code and stylesheet as two string constants, which the server sends out
 * unchanged. The script picks a renderer by page.kind and puts the header and that page's body
 * into the application root; a false page.render leaves it undrawn. The renderers build elements
 * through one helper and call the server through another, which adds the HTTP status to the parsed
 * reply. The inventory page goes through fixed stages: warning if there is one, continue call,
 * deposit button, agreements, confirm call. Class names link script and stylesheet, and the script
 * also finds open layers by them, so they have to change together.
 */
#pragma once

// The site's one page script. Every page carries its data in window.__PAGE__ and is drawn into
// #__next by this script after the page's render delay, the way a client-rendered shop fills its
// application root. Nothing here is minified, so a failing browser test can be read against it.
namespace market
{
// The raw string ends at the first )JS", so the script must not contain that sequence. In h(),
// null, undefined and false attributes are left out, which is why disabled: false gives an enabled
// button, and text is set as textContent, so it isn't parsed as markup. The counter buttons stay
// within 0 to 99: plus at 99 gives 99. On sending, "-3" or unreadable input counts as 0, sizes
// without an input are left out, and all zeros bring a toast instead of a request. The busy flag
// blocks a second request while one is pending; with never_complete it stays set.
inline constexpr const char SITE_SCRIPT[] = R"JS((function () {
  'use strict';
  var page = window.__PAGE__ || {};
  var data = page.data || {};
  var TOKEN_KEYS = ['accessToken', 'refreshToken'];

  // A page served to a visitor without a valid session forgets the tokens of an ended login.
  if (!page.logged_in) {
    try { TOKEN_KEYS.forEach(function (key) { localStorage.removeItem(key); }); } catch (e) { /* storage blocked */ }
  }

  function h(tag, attrs, children) {
    var node = document.createElement(tag);
    Object.keys(attrs || {}).forEach(function (name) {
      var value = attrs[name];
      if (value === null || value === undefined || value === false) return;
      if (name === 'text') node.textContent = value;
      else node.setAttribute(name, value === true ? '' : String(value));
    });
    (children || []).forEach(function (child) {
      if (child) node.appendChild(typeof child === 'string' ? document.createTextNode(child) : child);
    });
    return node;
  }

  function later(ms, fn) {
    if (ms > 0) setTimeout(fn, ms); else fn();
  }

  function postJson(url, body) {
    return fetch(url, {
      method: 'POST',
      credentials: 'same-origin',
      headers: {'Content-Type': 'application/json'},
      body: JSON.stringify(body || {})
    }).then(function (response) {
      return response.json().catch(function () { return {}; }).then(function (reply) {
        reply.status = response.status;
        return reply;
      });
    });
  }

  var toastTimer = null;
  function showToast(text) {
    var toast = document.getElementById('toast');
    if (!toast) return;
    toast.textContent = text;
    toast.classList.add('show');
    clearTimeout(toastTimer);
    toastTimer = setTimeout(function () { toast.classList.remove('show'); }, data.toast_duration_ms || 3000);
  }

  function header() {
    var links = page.logged_in
      ? [h('a', {href: '/mypage', 'class': 'gnb_link', text: '마이페이지'}),
         h('a', {href: '/logout', 'class': 'gnb_link', text: '로그아웃'})]
      : [h('a', {href: '/login', 'class': 'gnb_link', text: '로그인'})];
    return h('header', {'class': 'gnb'}, [
      h('a', {href: '/', 'class': 'gnb_logo', text: 'KREAM'}),
      h('nav', {'class': 'gnb_nav'}, links)
    ]);
  }

  function card(item) {
    var lines = [h('div', {'class': 'product_thumb'}, [h('img', {'class': 'full_width', src: item.image_url, alt: item.name})])];
    if (item.brand) {
      lines.push(h('div', {'class': 'text_body', 'data-sdui-id': 'product_card/' + item.id + '/product_brand_name'},
                   [h('p', {'class': 'display_paragraph', text: item.brand})]));
    }
    if (item.name) lines.push(h('div', {'class': 'text_body'}, [h('p', {'class': 'display_paragraph', text: item.name})]));
    if (item.price) lines.push(h('div', {'class': 'price-info-container'}, [h('p', {'class': 'amount', text: item.price})]));
    return h('a', {'class': 'product_card', 'data-sdui-id': 'product_card/' + item.id, href: item.href || '/products/' + item.id}, lines);
  }

  function searchBox(keyword) {
    return h('form', {'class': 'search_box', action: '/search', method: 'get'}, [
      h('input', {type: 'text', name: 'keyword', value: keyword || '', placeholder: '브랜드, 상품 등'}),
      h('input', {type: 'hidden', name: 'tab', value: 'products'}),
      h('input', {type: 'hidden', name: 'sort', value: 'recency'}),
      h('input', {type: 'hidden', name: 'stockout_invisible', value: 'true'}),
      h('button', {type: 'submit', 'class': 'btn', text: '검색'})
    ]);
  }

  function home() {
    return h('main', {'class': 'home'}, [
      h('h1', {'class': 'home_title', text: 'KREAM 로컬 마켓'}),
      searchBox(''),
      h('section', {'class': 'search_result_list'}, (data.items || []).map(card))
    ]);
  }

  function login() {
    var email = h('input', {type: 'email', 'class': 'input_txt', placeholder: '예) kream@kream.co.kr', autocomplete: 'off'});
    var password = h('input', {type: 'password', 'class': 'input_txt', autocomplete: 'off'});
    var button = h('button', {type: 'submit', 'class': 'btn full solid', text: '로그인'});
    var buttonBox = h('div', {'class': 'login-btn-box'}, [button]);
    var form = h('form', {'class': 'login_form', novalidate: true}, [
      h('div', {'class': 'input_box'}, [h('h3', {'class': 'input_title', text: '이메일 주소'}), email]),
      h('div', {'class': 'input_box'}, [h('h3', {'class': 'input_title', text: '비밀번호'}), password]),
      buttonBox
    ]);
    function showLoginError(text) {
      var message = form.querySelector('.error_message');
      if (!message) {
        message = h('p', {'class': 'error_message'});
        form.insertBefore(message, buttonBox);
      }
      message.textContent = text;
    }
    form.addEventListener('submit', function (event) {
      event.preventDefault();
      button.disabled = true;
      postJson('/api/auth/login', {email: email.value, password: password.value}).then(function (reply) {
        if (reply.status === 200 && reply.access_token) {
          localStorage.setItem('accessToken', 'Bearer ' + reply.access_token);
          localStorage.setItem('refreshToken', reply.refresh_token);
          location.href = '/';
          return;
        }
        button.disabled = false;
        showLoginError(reply.message || '이메일 또는 비밀번호를 확인해주세요.');
      }, function () {
        button.disabled = false;
        showLoginError('일시적인 오류가 발생했습니다. 잠시 후 다시 시도해주세요.');
      });
    });
    return h('main', {'class': 'login_area'}, [h('h2', {'class': 'login_title', text: 'KREAM'}), form]);
  }

  function search() {
    var items = data.items || [];
    try { if (data.keyword) sessionStorage.setItem('recent_keyword', data.keyword); } catch (e) { /* storage blocked */ }
    return h('main', {'class': 'search'}, [
      searchBox(data.keyword),
      items.length
        ? h('section', {'class': 'search_result_list'}, items.map(card))
        : h('div', {'class': 'search_empty'}, [h('p', {text: '검색하신 결과가 없습니다.'})])
    ]);
  }

  function product() {
    var root = h('main', {'class': 'product'});
    root.appendChild(h('div', {'class': 'product_image'}, [h('img', {'class': 'full_width', src: data.image_url, alt: data.name})]));
    root.appendChild(h('p', {'class': 'product_brand', text: data.brand}));
    root.appendChild(h('p', {'class': 'product_title', text: data.name}));
    (data.badges || []).forEach(function (badge) { root.appendChild(h('span', {'class': 'badge', text: badge})); });
    root.appendChild(h('p', {'class': 'product_price', text: data.price}));

    var sell = h('button', {type: 'button', 'class': 'button_medium sell_button', disabled: data.sell_button === 'disabled'},
                 [h('p', {'class': 'text-lookup', text: '판매'})]);
    var buy = h('button', {type: 'button', 'class': 'button_medium buy_button'}, [h('p', {'class': 'text-lookup', text: '구매'})]);
    if (data.sell_button !== 'none') root.appendChild(h('div', {'class': 'layout-list-horizontal-not-equal'}, [sell, buy]));

    function sheetButton(title, description) {
      return h('button', {type: 'button', 'class': 'sheet_button'}, [
        h('p', {'class': 'sheet_button_title', text: title}),
        h('p', {'class': 'sheet_button_description', text: description})
      ]);
    }

    function openBottomSheet(size) {
      var old = root.querySelector('.bottom-sheet__container');
      if (old) old.remove();
      var buttons = [];
      if (data.storage_sale) buttons.push(sheetButton('보관신청', '검수 후 창고에 보관, 빠른 판매'));
      buttons.push(sheetButton('판매 입찰', '원하는 가격에 판매'));
      buttons.push(sheetButton('즉시 판매', '구매 입찰가에 바로 판매'));
      root.appendChild(h('div', {'class': 'bottom-sheet__container'}, [
        h('div', {'class': 'bottom-sheet__content'}, [h('p', {'class': 'sheet_title', text: size + ' 판매 방식 선택'})].concat(buttons))
      ]));
    }

    function openSellPanel() {
      if (root.querySelector('.layer-detail-size-select-content')) return;
      var blocked = data.blocked_sizes || [];
      var options = (data.sizes || []).map(function (size) {
        // A blocked option lets clicks through to what lies under it, as a sold-out cover would take them.
        var option = h('div', {'class': 'select_option_picker' + (blocked.indexOf(size) >= 0 ? ' blocked' : ''), role: 'button'}, [
          h('div', {'class': 'size', text: size}),
          h('p', {'class': 'option_price', text: data.price || '-'})
        ]);
        option.addEventListener('click', function () {
          root.querySelectorAll('.select_option_picker').forEach(function (other) { other.classList.remove('selected'); });
          option.classList.add('selected');
          if (data.bottom_sheet !== false) later(data.panel_delay_ms, function () { openBottomSheet(size); });
        });
        return option;
      });
      var content = h('div', {'class': 'layer-detail-size-select-content'}, [
        h('h2', {'class': 'layer_title', text: '판매하기'}),
        h('div', {'class': 'select_list'}, options)
      ]);
      if (data.warning && data.warning !== 'none') {
        content.appendChild(h('div', {'class': 'layer-product-warning'}, [
          h('p', {text: '검수 기준이 강화된 상품입니다. 판매 전 검수 기준을 확인해주세요.'})
        ]));
      }
      root.appendChild(h('div', {'class': 'layer_sell'}, [content]));
    }

    sell.addEventListener('click', function () { if (data.sell_panel !== false) later(data.panel_delay_ms, openSellPanel); });
    return root;
  }

  function inventory() {
    var root = h('main', {'class': 'inventory'});
    var busy = false;
    var quirks = data.form || {};
    function listed(key, size) { return (quirks[key] || []).indexOf(size) >= 0; }
    root.appendChild(h('h2', {'class': 'inventory_title', text: '보관 판매 신청'}));
    root.appendChild(h('div', {'class': 'inventory_product'}, [
      h('img', {'class': 'inventory_thumb', src: data.image_url, alt: data.name}),
      h('p', {'class': 'product_brand', text: data.brand}),
      h('p', {'class': 'product_title', text: data.name})
    ]));

    var inputs = [];
    var rows = (data.sizes || []).map(function (size) {
      var input = h('input', {type: 'number', 'class': 'counter_quantity_input', min: '0', max: '99', value: '0'});
      var minus = h('button', {type: 'button', 'class': 'counter_minus', text: '−'});
      var plus = h('button', {type: 'button', 'class': 'counter_plus', text: '+'});
      minus.addEventListener('click', function () { input.value = String(Math.max(0, (parseInt(input.value, 10) || 0) - 1)); });
      plus.addEventListener('click', function () { input.value = String(Math.min(99, (parseInt(input.value, 10) || 0) + 1)); });
      var withInput = !listed('rows_without_input', size);
      if (withInput) inputs.push({size: size, input: input});
      return h('div', {'class': 'inventory_size_item'}, [
        listed('rows_without_label', size) ? null : h('div', {'class': 'size', text: size}),
        h('div', {'class': 'counter'}, withInput ? [minus, input, plus] : [minus, plus])
      ]);
    });
    var form = h('div', {'class': 'inventory_form'}, [h('div', {'class': 'inventory_size_list'}, rows)]);
    var continueBox = h('div', {'class': 'complete_btn_box'}, [h('button', {type: 'button', 'class': 'btn solid full', text: '신청 계속'})]);
    form.appendChild(continueBox);
    root.appendChild(form);
    root.appendChild(h('div', {id: 'toast', 'class': 'toast'}));

    function toLogin() { location.href = '/login'; }

    function finish() {
      form.remove();
      root.appendChild(h('div', {'class': 'complete_area'}, [
        h('p', {'class': 'complete_title', text: '보관판매 신청이 완료되었습니다.'}),
        h('a', {href: '/', 'class': 'btn', text: '홈으로'})
      ]));
    }

    function openAgreements() {
      if (root.querySelector('.layer-order-continue-agreements')) return;
      var titles = [['보관 판매 정책 동의', '검수 불합격 시 반송 비용은 판매자가 부담합니다.'],
                    ['보증금 정책 동의', '보증금은 판매 정산 시 함께 돌려드립니다.'],
                    ['개인정보 제3자 제공 동의', '배송과 검수를 위해 필요한 정보만 제공합니다.']];
      var boxes = titles.map(function (entry) {
        var box = h('div', {'class': 'title-description-checkbox'}, [
          h('span', {'class': 'checkbox_mark'}), h('p', {'class': 'title', text: entry[0]}), h('p', {'class': 'description', text: entry[1]})
        ]);
        box.addEventListener('click', function () { box.classList.toggle('checked'); });
        return box;
      });
      var pay = h('div', {'class': 'bottom-button', role: 'button', text: '동의하고 결제하기'});
      var layer = h('div', {'class': 'layer-order-continue-agreements'}, [
        h('h2', {'class': 'layer_title', text: '보증금 결제 약관'}), h('div', {'class': 'agreements'}, boxes),
        quirks.agreements_without_button ? null : pay
      ]);
      pay.addEventListener('click', function () {
        if (busy) return;
        if (!boxes.every(function (box) { return box.classList.contains('checked'); })) {
          showToast('필수 약관에 모두 동의해주세요.');
          return;
        }
        busy = true;
        // While the answer is on its way the button says so, as the site's spinner does.
        pay.setAttribute('aria-busy', 'true');
        if (quirks.never_complete) return; // the payment stays pending
        postJson('/api/inventory/' + encodeURIComponent(data.id) + '/confirm', {}).then(function (reply) {
          busy = false;
          pay.removeAttribute('aria-busy');
          if (reply.status === 401) return toLogin();
          if (reply.result !== 'confirmed') return showToast(reply.message || '일시적인 오류가 발생했습니다.');
          layer.remove();
          finish();
        }, function () { busy = false; pay.removeAttribute('aria-busy'); showToast('일시적인 오류가 발생했습니다.'); });
      });
      root.appendChild(layer);
    }

    function showPayment() {
      if (root.querySelector('.order-agreements-button')) return;
      var payButton = h('button', {type: 'button', 'class': 'btn solid full', text: '보증금 결제하기'});
      payButton.addEventListener('click', openAgreements);
      form.appendChild(h('div', {'class': 'order-agreements-button'}, [payButton]));
    }

    function send() {
      var quantities = inputs.map(function (entry) {
        return {size: entry.size, quantity: Math.max(0, parseInt(entry.input.value, 10) || 0)};
      });
      if (!quantities.some(function (entry) { return entry.quantity > 0; })) {
        showToast('신청할 수량을 입력해주세요.');
        return;
      }
      busy = true;
      postJson('/api/inventory/' + encodeURIComponent(data.id) + '/continue', {quantities: quantities}).then(function (reply) {
        busy = false;
        if (reply.status === 401) return toLogin();
        if (reply.result === 'toast') return showToast(reply.text);
        if (reply.result === 'payment') return showPayment();
        showToast(reply.message || '일시적인 오류가 발생했습니다.');
      }, function () { busy = false; showToast('일시적인 오류가 발생했습니다.'); });
    }

    function showWarning() {
      var confirm = h('button', {type: 'button', 'class': 'btn solid', text: '확인'});
      var parts = [h('h2', {'class': 'layer_title', text: '보관 판매 주의사항'}),
                   h('p', {'class': 'layer_text', text: '아래 내용을 확인한 뒤 신청을 계속해주세요.'})];
      if (data.warning === 'examples') {
        var items = ['박스가 훼손된 상품', '구성품이 빠진 상품', '사용감이 있는 상품'].map(function (text) {
          var item = h('div', {'class': 'checkbox_item'}, [h('span', {'class': 'checkbox_mark'}), h('p', {text: text + '은 보관이 거절될 수 있습니다.'})]);
          item.addEventListener('click', function () {
            item.classList.toggle('checked');
            confirm.disabled = !items.every(function (other) { return other.classList.contains('checked'); });
          });
          return item;
        });
        confirm.disabled = true;
        var exampleBox = h('div', {'class': 'example_box'}, items);
        if (quirks.examples_covered) {
          exampleBox.style.position = 'relative';
          exampleBox.appendChild(h('div', {'class': 'example_cover', style: 'position:absolute;inset:0;z-index:5;background:rgba(255,255,255,0.01)'}, []));
        }
        parts.push(h('div', {'class': 'examples'}, [exampleBox]));
        parts.push(h('div', {'class': 'bottom-button-container'}, [confirm]));
      } else {
        parts.push(h('div', {'class': 'layer_bottom'}, [h('div', {'class': 'button_box'}, [confirm])]));
      }
      if (quirks.warning_without_buttons) {
        parts = parts.filter(function (part) { return !part.matches('.bottom-button-container, .layer_bottom'); });
      }
      var layer = h('div', {'class': 'layer-product-warning'}, parts);
      confirm.addEventListener('click', function () { layer.remove(); send(); });
      root.appendChild(layer);
    }

    continueBox.addEventListener('click', function () {
      if (busy || root.querySelector('.layer-product-warning')) return;
      if (data.warning && data.warning !== 'none') showWarning(); else send();
    });
    return root;
  }

  function mypage() {
    return h('main', {'class': 'my'}, [h('h2', {text: '마이 페이지'}), h('p', {'class': 'member_email', text: data.email || ''})]);
  }

  var renderers = {home: home, login: login, search: search, product: product, inventory: inventory, mypage: mypage};

  function render() {
    var app = document.getElementById('__next');
    var body = (renderers[page.kind] || function () { return h('main'); })();
    app.appendChild(h('div', {'class': 'app'}, [header(), body]));
  }

  if (page.render !== false) later(page.delay_ms | 0, render);
})();
)JS";

// Some rules here affect behaviour as well as looks. A blocked size has pointer-events: none, so a
// click falls through to what lies beneath and its handler doesn't run. The toast is hidden until
// the script adds "show", and it lets clicks through so it cannot cover a button. The warning and
// agreement layers sit in the normal page flow, not over it, so the form behind them stays
// clickable; that is why the script checks for an open layer before opening another. "selected"
// only changes a border, whereas "checked" is also what the script tests before it goes on.
inline constexpr const char SITE_STYLE[] = R"CSS(
* { box-sizing: border-box; }
body { margin: 0; font-family: -apple-system, "Apple SD Gothic Neo", "Noto Sans KR", sans-serif; color: #222; }
.gnb { display: flex; justify-content: space-between; align-items: center; padding: 12px 24px; border-bottom: 1px solid #eee; }
.gnb_logo { font-weight: 800; font-style: italic; font-size: 22px; color: #000; text-decoration: none; }
.gnb_link { margin-left: 16px; color: #555; text-decoration: none; font-size: 13px; }
main { max-width: 960px; margin: 0 auto; padding: 24px; }
.btn { padding: 10px 16px; border: 1px solid #ccc; border-radius: 10px; background: #fff; cursor: pointer; }
.btn.solid { background: #222; color: #fff; border-color: #222; }
.btn.full { width: 100%; }
.btn:disabled { opacity: 0.4; cursor: default; }
.search_box { display: flex; gap: 8px; margin-bottom: 24px; }
.search_box input[type=text] { flex: 1; padding: 10px; }
.search_result_list { display: grid; grid-template-columns: repeat(4, 1fr); gap: 16px; }
.product_card { display: block; color: inherit; text-decoration: none; }
.full_width { width: 100%; display: block; border-radius: 8px; background: #f4f4f4; }
.display_paragraph { margin: 4px 0; font-size: 13px; }
.price-info-container { font-weight: 700; font-size: 14px; }
.login_area { max-width: 400px; }
.input_box { margin-bottom: 16px; }
.input_txt { width: 100%; padding: 10px 0; border: 0; border-bottom: 1px solid #ebebeb; font-size: 15px; }
.error_message { color: #f15746; font-size: 13px; }
.product_image { max-width: 360px; }
.badge { display: inline-block; padding: 2px 6px; margin: 4px 0; background: #eef6ff; color: #2962ff; font-size: 12px; }
.layout-list-horizontal-not-equal { display: flex; gap: 8px; margin: 16px 0; }
.button_medium { flex: 1; padding: 12px; border: 0; border-radius: 10px; color: #fff; cursor: pointer; }
.sell_button { background: #41b979; } .buy_button { background: #ef6253; }
.button_medium p { margin: 0; }
.select_list { display: grid; grid-template-columns: repeat(3, 1fr); gap: 8px; }
.select_option_picker { border: 1px solid #ebebeb; border-radius: 10px; padding: 10px; cursor: pointer; text-align: center; }
.select_option_picker.selected { border-color: #222; }
.select_option_picker.blocked { pointer-events: none; opacity: 0.4; }
.select_option_picker p { margin: 4px 0 0; font-size: 12px; color: #777; }
.bottom-sheet__container { margin-top: 16px; border-top: 1px solid #ddd; padding-top: 12px; }
.sheet_button { display: block; width: 100%; text-align: left; margin: 6px 0; padding: 10px; border: 1px solid #ebebeb; border-radius: 10px; background: #fff; cursor: pointer; }
.sheet_button p { margin: 2px 0; }
.sheet_button_description { font-size: 12px; color: #888; }
.layer-product-warning, .layer-order-continue-agreements { margin: 16px 0; padding: 16px; border: 1px solid #222; border-radius: 12px; background: #fff; }
.inventory_size_item { display: flex; justify-content: space-between; align-items: center; padding: 8px 0; border-bottom: 1px solid #f0f0f0; }
.counter { display: flex; gap: 4px; }
.counter_quantity_input { width: 60px; text-align: center; }
.complete_btn_box { margin-top: 16px; }
.order-agreements-button { margin-top: 16px; }
.checkbox_item, .title-description-checkbox { padding: 8px; margin: 4px 0; border: 1px solid #eee; border-radius: 8px; cursor: pointer; }
.checkbox_item.checked, .title-description-checkbox.checked { border-color: #41b979; background: #f2fbf6; }
.bottom-button { margin-top: 12px; padding: 12px; text-align: center; background: #222; color: #fff; border-radius: 10px; cursor: pointer; }
.toast { display: none; position: fixed; left: 50%; bottom: 40px; transform: translateX(-50%); padding: 12px 20px; background: rgba(34, 34, 34, 0.9); color: #fff; border-radius: 10px; font-size: 14px; pointer-events: none; }
.toast.show { display: block; }
.complete_title { font-size: 18px; font-weight: 700; }
)CSS";
} // namespace market
