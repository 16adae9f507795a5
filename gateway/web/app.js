// The gateway's page: one card per switch, kept up to date by the gateway's live events.
'use strict';
(function () {
  const $ = (sel, root) => (root || document).querySelector(sel);
  const main = $('#switches');
  const link = $('#link');
  const toast = $('#toast');
  const cards = new Map();   // switch name -> {el, state}
  let edidList = [];
  let events = null;
  let toastTimer = 0;

  const OUT = ['A', 'B'];
  const RESULT = {
    confirmed: '設定完了 (done)',
    refused: 'スイッチが拒否しました (refused)',
    timeout: 'タイムアウト (timeout)',
    offline: 'スイッチがオフラインです (offline)',
    'bad-request': '不正な要求 (bad request)',
    cancelled: '中止されました (cancelled)'
  };

  function h(tag, attrs, ...kids) {
    const el = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs || {})) {
      if (v === null || v === undefined || v === false) continue;
      if (k === 'text') el.textContent = v;
      else if (k.startsWith('on')) el.addEventListener(k.slice(2), v);
      else el.setAttribute(k, v === true ? '' : v);
    }
    for (const k of kids) if (k !== null && k !== undefined) el.append(k);
    return el;
  }

  function say(text, bad) {
    toast.textContent = text;
    toast.className = 'toast show' + (bad ? ' err' : '');
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => { toast.className = 'toast'; }, 3500);
  }

  async function api(method, path, body) {
    const opt = { method, headers: {}, credentials: 'same-origin' };
    if (body !== undefined) {
      opt.headers['Content-Type'] = 'application/json';
      opt.body = JSON.stringify(body);
    }
    let res;
    try {
      res = await fetch(path, opt);
    } catch (e) {
      return { ok: false, status: 0, data: { message: 'ゲートウェイに接続できません (gateway unreachable)' } };
    }
    if (res.status === 401) showLogin();
    let data = {};
    try { data = res.status === 204 ? {} : await res.json(); } catch (e) { data = {}; }
    return { ok: res.ok, status: res.status, data };
  }

  function report(r, what) {
    if (r.ok) { say(what + ': ' + RESULT.confirmed); return; }
    const d = r.data || {};
    const kind = RESULT[d.error] || '';
    say(what + ': ' + (kind || 'エラー (error)') + (d.message && d.message !== d.error ? ' — ' + d.message : ''), true);
  }

  const sw = (name) => '/api/switches/' + encodeURIComponent(name);

  async function command(name, what, body, label, btn) {
    if (btn) btn.disabled = true;
    const r = await api('POST', sw(name) + '/' + what, body);
    if (btn) btn.disabled = false;
    report(r, label);
    if (r.ok && r.data.state) update(r.data.state);
  }

  function yesNo(v, yes, no) { return v === true ? yes : v === false ? no : '不明 (unknown)'; }

  function toggle(label, onclick) {
    return h('button', { type: 'button', class: 'tg', role: 'switch', 'aria-checked': 'false', 'aria-label': label, onclick },
      h('span', { class: 'tv', text: '—' }));
  }

  function setToggle(btn, v) {
    btn.setAttribute('aria-checked', v === true ? 'true' : 'false');
    $('.tv', btn).textContent = v === true ? 'ON' : v === false ? 'OFF' : '—';
  }

  function build(name) {
    const card = { name, state: null };
    const id = 'sw' + cards.size;
    const el = h('section', { class: 'card sw', 'data-switch': name, 'aria-labelledby': id + '-h' });
    const head = h('div', { class: 'head' },
      h('h2', { id: id + '-h', text: name }),
      h('span', { class: 'badge', 'data-role': 'online', text: '—' }),
      h('span', { class: 'meta', 'data-role': 'meta' }));
    const offline = h('p', { class: 'offline', role: 'alert', 'data-role': 'offline', hidden: true,
      text: 'スイッチが応答しません (offline)' });
    const grid = h('div', { class: 'grid' });
    for (let o = 0; o < 2; o++) {
      const letter = OUT[o];
      const ins = h('div', { class: 'ins', role: 'group', 'aria-label': '出力 ' + letter + ' の入力 (inputs for output ' + letter + ')' });
      for (let i = 1; i <= 4; i++) {
        ins.append(h('button', { type: 'button', class: 'in', 'data-input': String(i), 'aria-pressed': 'false',
          onclick: (ev) => command(name, 'route', { input: i, output: letter }, 'IN' + i + ' → ' + letter, ev.currentTarget) },
          'IN' + i, h('small', { 'data-role': 'src' })));
      }
      const arc = toggle('ARC ' + letter, () => command(name, 'arc', { output: letter, on: arc.getAttribute('aria-checked') !== 'true' }, 'ARC ' + letter, arc));
      const en = toggle('出力有効 (Output ' + letter + ' Enable)', () => command(name, 'enable', { output: letter, on: en.getAttribute('aria-checked') !== 'true' }, 'Output ' + letter + ' Enable', en));
      arc.dataset.role = 'arc';
      en.dataset.role = 'enable';
      grid.append(h('fieldset', { 'data-output': letter },
        h('legend', { text: '出力 ' + letter + ' (OUTPUT ' + letter + ')' }),
        h('p', { class: 'meta', 'data-role': 'display' }),
        ins,
        h('div', { class: 'row' }, h('span', { text: 'ARC' }), arc),
        h('div', { class: 'row' }, h('span', { text: '出力有効 (Output Enable)' }), en)));
    }
    // EDID per input.
    const edid = h('div', { class: 'edid' });
    for (let i = 1; i <= 4; i++) {
      const sel = h('select', { id: id + '-edid' + i, 'data-role': 'edid-select' });
      for (const e of edidList) sel.append(h('option', { value: String(e.position), text: e.text }));
      const set = h('button', { type: 'button', onclick: (ev) => command(name, 'edid/fixed', { input: i, edid: Number(sel.value) }, 'EDID IN' + i, ev.currentTarget) }, '設定 (Set)');
      edid.append(h('div', { class: 'row', 'data-input': String(i) },
        h('label', { for: id + '-edid' + i }, 'HDMI IN' + i + ' ', h('span', { class: 'now', 'data-role': 'edid-now' })),
        sel, set));
    }
    grid.append(h('fieldset', { class: 'wide' }, h('legend', { text: '固定EDID (Fixed EDID)' }), edid));
    // Presets.
    const plist = h('ul', { class: 'plist', 'data-role': 'presets' });
    const pname = h('input', { type: 'text', id: id + '-pname', maxlength: '64', autocomplete: 'off' });
    const withEdid = h('input', { type: 'checkbox', id: id + '-pedid' });
    const pform = h('form', { class: 'pform', onsubmit: async (ev) => {
      ev.preventDefault();
      const n = pname.value.trim();
      if (!n) { say('名前を入力してください (enter a name)', true); pname.focus(); return; }
      const r = await api('POST', sw(name) + '/presets', { name: n, capture: true, withEdid: withEdid.checked });
      report(r, 'プリセット保存 (save preset)');
      if (r.ok) { pname.value = ''; loadPresets(card); }
    } },
      h('label', { for: id + '-pname' }, '名前 (Name)'), pname,
      h('label', {}, withEdid, ' EDIDを含む (with EDID)'),
      h('button', { type: 'submit' }, '現在の状態を保存 (Save current)'));
    grid.append(h('fieldset', { class: 'wide' }, h('legend', { text: 'プリセット (Presets)' }), plist, pform));
    // Switch-wide settings.
    const beep = toggle('ブザー (Beep)', () => command(name, 'beep', { on: beep.getAttribute('aria-checked') !== 'true' }, 'Beep', beep));
    beep.dataset.role = 'beep';
    const reset = h('button', { type: 'button', class: 'danger', onclick: (ev) => {
      if (confirm('リセットしますか? (Reset routing, ARC and EDID?)')) command(name, 'reset', {}, 'リセット (Reset)', ev.currentTarget);
    } }, 'リセット (Reset)');
    grid.append(h('fieldset', { class: 'wide' }, h('legend', { text: '設定 (Settings)' }),
      h('div', { class: 'row' }, h('span', { text: 'ブザー (Beep)' }), beep),
      h('div', { class: 'row' }, h('span', { text: '入力1を両出力へ、ARCオフ、EDID自動 (IN1 to both, ARC off, EDID auto)' }), reset)));
    el.append(head, offline, grid);
    card.el = el;
    cards.set(name, card);
    main.append(el);
    loadPresets(card);
    return card;
  }

  async function loadPresets(card) {
    const r = await api('GET', sw(card.name) + '/presets');
    if (!r.ok) return;
    const list = $('[data-role=presets]', card.el);
    list.replaceChildren();
    if (!r.data.presets.length) list.append(h('li', { class: 'meta', text: 'プリセットはありません (no presets)' }));
    for (const p of r.data.presets) {
      const parts = [];
      if (p.route) parts.push(OUT.filter((o) => p.route[o]).map((o) => o + '←IN' + p.route[o]).join(' '));
      list.append(h('li', {},
        h('span', { class: 'pn', text: p.name }),
        h('span', { class: 'meta', text: parts.join(' ') }),
        h('button', { type: 'button', 'aria-label': '呼び出し (Recall) ' + p.name, onclick: async (ev) => {
          const b = ev.currentTarget;
          b.disabled = true;
          const res = await api('POST', sw(card.name) + '/presets/' + encodeURIComponent(p.name) + '/recall');
          b.disabled = false;
          report(res, p.name);
          if (res.ok && res.data.state) update(res.data.state);
        } }, '呼び出し (Recall)'),
        h('button', { type: 'button', class: 'danger', 'aria-label': '削除 (Delete) ' + p.name, onclick: async () => {
          if (!confirm('「' + p.name + '」を削除しますか? (Delete?)')) return;
          const res = await api('DELETE', sw(card.name) + '/presets/' + encodeURIComponent(p.name));
          report(res, '削除 (Delete)');
          loadPresets(card);
        } }, '削除 (Delete)')));
    }
  }

  function update(s) {
    const card = cards.get(s.name) || build(s.name);
    card.state = s;
    const el = card.el;
    el.classList.toggle('is-off', !s.online);
    el.dataset.online = s.online ? 'true' : 'false';
    const badge = $('[data-role=online]', el);
    badge.textContent = s.online ? (s.busy ? '使用中 (busy)' : 'オンライン (online)') : 'オフライン (offline)';
    badge.classList.toggle('off', !s.online);
    $('[data-role=offline]', el).hidden = !!s.online;
    const d = s.device || {};
    $('[data-role=meta]', el).textContent = [s.line, d.typeText, d.version ? 'Ver' + d.version : ''].filter(Boolean).join(' · ');
    for (let o = 0; o < 2; o++) {
      const out = s.outputs[o];
      const fs = $('fieldset[data-output=' + OUT[o] + ']', el);
      fs.dataset.route = out.input === null ? '' : String(out.input);
      $('[data-role=display]', fs).textContent = 'ディスプレイ (Display): ' + yesNo(out.display, '接続', '未接続');
      for (const b of fs.querySelectorAll('button.in')) {
        const i = Number(b.dataset.input);
        const src = s.inputs[i - 1].source;
        b.setAttribute('aria-pressed', out.input === i ? 'true' : 'false');
        b.classList.toggle('nosrc', src === false);
        $('small', b).textContent = src === true ? '接続' : src === false ? '未接続' : '';
      }
      setToggle($('[data-role=arc]', fs), out.arc);
      setToggle($('[data-role=enable]', fs), out.enabled);
    }
    setToggle($('[data-role=beep]', el), s.beep);
    for (const inp of s.inputs) {
      const row = $('.edid [data-input="' + inp.input + '"]', el);
      $('[data-role=edid-now]', row).textContent = '現在 (now): ' + (inp.edid.text || '不明 (unknown)');
      const sel = $('select', row);
      if (inp.edid.fixed !== null && document.activeElement !== sel) sel.value = String(inp.edid.fixed);
    }
  }

  function setLink(up) {
    link.textContent = up ? 'ゲートウェイ接続中 (live)' : 'ゲートウェイに接続できません (gateway unreachable)';
    link.classList.toggle('down', !up);
    document.body.dataset.link = up ? 'up' : 'down';
  }

  function listen() {
    if (events) events.close();
    events = new EventSource('/api/events');
    events.addEventListener('open', () => setLink(true));
    events.addEventListener('error', () => {
      setLink(false);
      // The browser tries again by itself; after a sign-in problem it would not.
      if (events.readyState === EventSource.CLOSED) setTimeout(start, 3000);
    });
    events.addEventListener('state', (ev) => {
      const msg = JSON.parse(ev.data);
      update(msg.state);
    });
  }

  function showLogin() {
    if (events) { events.close(); events = null; }
    $('#login').hidden = false;
    setLink(false);
    $('#token').focus();
  }

  $('#login').addEventListener('submit', async (ev) => {
    ev.preventDefault();
    const r = await api('POST', '/api/login', { token: $('#token').value.trim() });
    if (!r.ok) { $('#login-msg').textContent = 'トークンが違います (wrong token)'; return; }
    $('#login').hidden = true;
    $('#token').value = '';
    start();
  });

  async function start() {
    const r = await api('GET', '/api/edid');
    if (r.status === 401) return;
    if (!r.ok) { setLink(false); setTimeout(start, 3000); return; }
    edidList = r.data.edid;
    listen();
  }

  start();
})();
