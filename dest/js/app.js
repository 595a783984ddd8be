/* The launcher page: library, game details, settings and the launcher's alerts.
   Everything shown comes from the launcher's pushes; every control sends one event. */
(function () {
  'use strict';

  var B = window.KXBridge;
  var I = window.KXI18n;

  var params = new URLSearchParams(window.location.search);
  var lang = I.normalize(params.get('lang'));
  var debug = params.get('debug') === '1';
  B.setDebug(debug);

  function t(key, vars) { return I.text(lang, key, vars); }
  function $(id) { return document.getElementById(id); }
  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined && text !== null) e.textContent = String(text);
    return e;
  }
  function keyOf(appkey) { return String(appkey === undefined || appkey === null ? '' : appkey).toLowerCase(); }
  function str(v) { return v === undefined || v === null ? '' : String(v); }
  function int(v, def) {
    var n = typeof v === 'number' ? v : parseInt(v, 10);
    return isFinite(n) ? n : (def === undefined ? 0 : def);
  }

  var WORKING = { 4: 1, 5: 1, 6: 1, 7: 1, 9: 1 };
  var QUEUED = { 10: 1, 11: 1, 12: 1, 13: 1 };

  var state = {
    catalog: [],
    catByKey: Object.create(null),
    my: [],
    myByKey: Object.create(null),
    selected: '',
    view: 'library',
    query: '',
    progress: Object.create(null),
    speed: Object.create(null),
    busyUntil: Object.create(null),
    options: { RunOnBoot: 0, CloseBehavior: 'minimize', Language: lang, defInstallPath: '' },
    disks: [],
    computer: null,
    install: null,
    alerts: [],
    alert: null,
    epoch: null
  };

  /* ---------- game model ---------- */

  function langBlock(cat) {
    if (!cat) return null;
    var order = [lang, 'en', 'cn', 'tw', 'kr', 'ja'];
    for (var i = 0; i < order.length; i++) {
      var b = cat[order[i]];
      if (b && typeof b === 'object' && str(b.name) !== '') return b;
    }
    return null;
  }

  function game(k) {
    var cat = state.catByKey[k] || null;
    var my = state.myByKey[k] || null;
    if (!cat && !my) return null;
    var block = langBlock(cat);
    var name = block ? str(block.name) : '';
    if (!name && my) name = str(my.gameName);
    if (!name && cat) name = str(cat.gameName);
    var appkey = cat ? str(cat.appkey) : str(my.appkey);
    if (!name) name = appkey;
    return {
      k: k,
      appkey: appkey,
      cat: cat,
      my: my,
      name: name,
      desc: block ? str(block.desc) : '',
      status: registeredOnly(my, cat) ? null : (my ? int(my.gameStatus, 1) : null),
      paused: my ? int(my.pause) === 1 : false,
      unreleased: !my && cat && cat.statue !== undefined && int(cat.statue) !== 0
    };
  }

  // The setup registers the game it carries without installing it: an entry with no status and no
  // folder. A real preorder always has its folder, so a released game like this is offered for install.
  function registeredOnly(my, cat) {
    if (!my || !cat || int(my.gameStatus, 1) !== 1 || str(my.installPath)) return false;
    return cat.statue === undefined || int(cat.statue) === 0;
  }

  function statusInfo(g) {
    var s = g.status;
    if (s === null) {
      return g.unreleased ? { text: t('status_unreleased'), cls: 'st-idle', badge: '' }
                          : { text: t('status_new'), cls: 'st-idle', badge: '' };
    }
    if (g.paused && (WORKING[s] || QUEUED[s])) return { text: t('status_paused'), cls: 'st-update', badge: 'b-update' };
    if (s === 100) return { text: t('status_100'), cls: 'st-ready', badge: 'b-ready' };
    if (s === 3) return { text: t('status_3'), cls: 'st-run', badge: 'b-ready' };
    if (s === 8) return { text: t('status_8'), cls: 'st-update', badge: 'b-update' };
    if (s === 2) return { text: t('status_2'), cls: 'st-bad', badge: 'b-bad' };
    if (WORKING[s] || QUEUED[s]) return { text: t('status_' + s), cls: 'st-work', badge: 'b-work' };
    if (s === 1) return { text: t('status_1'), cls: 'st-idle', badge: 'b-work' };
    return { text: t('status_new'), cls: 'st-idle', badge: '' };
  }

  function percent(k) {
    var p = state.progress[k];
    if (!p || !(p.total > 0)) return 0;
    var v = p.step / p.total * 100;
    return Math.max(0, Math.min(100, v));
  }

  /* ---------- formatting ---------- */

  function formatBytes(n) {
    n = Number(n);
    if (!isFinite(n) || n < 0) n = 0;
    var units = ['B', 'KB', 'MB', 'GB', 'TB'];
    var i = 0;
    while (n >= 1024 && i < units.length - 1) { n /= 1024; i++; }
    var s = i === 0 ? String(Math.round(n)) : (n >= 100 ? n.toFixed(0) : n.toFixed(1));
    return s + ' ' + units[i];
  }

  function parseSize(text) {
    var m = /^\s*([\d.]+)\s*([kmgt]?)(i?b?)?\s*$/i.exec(str(text));
    if (!m) return 0;
    var mult = { '': 1, k: 1024, m: 1048576, g: 1073741824, t: 1099511627776 }[m[2].toLowerCase()];
    return parseFloat(m[1]) * mult;
  }

  function initials(name) {
    var s = str(name).trim();
    if (!s) return '?';
    var words = s.split(/[\s\-_:·・]+/).filter(function (w) { return w; });
    var first = Array.from(words[0] || s);
    if (/^[\u3040-\u30ff\u3400-\u9fff\uac00-\ud7af]/.test(first[0])) return Array.from(s.replace(/\s+/g, '')).slice(0, 2).join('');
    if (words.length >= 2) return (Array.from(words[0])[0] + Array.from(words[1])[0]).toUpperCase();
    return first.slice(0, 2).join('').toUpperCase();
  }

  /* ---------- covers, drawn from the game's key ---------- */

  var PALETTES = [
    ['#1d3b8f', '#6a3df0', '#9fd0ff'],
    ['#0f5e63', '#1fae8c', '#c8fff0'],
    ['#6a1f4f', '#e0486f', '#ffd3df'],
    ['#4a2a0c', '#e08a2c', '#ffe2b8'],
    ['#1a2d55', '#2e86de', '#bfe3ff'],
    ['#3a1466', '#b04ad8', '#f0cfff'],
    ['#123d2a', '#5bbf4a', '#dcffc8'],
    ['#5a1616', '#d9483b', '#ffd0c2']
  ];

  function hash(s) {
    var h = 2166136261;
    for (var i = 0; i < s.length; i++) { h ^= s.charCodeAt(i); h = Math.imul(h, 16777619); }
    return h >>> 0;
  }

  function coverSvg(seed, w, h) {
    var hv = hash(seed);
    var p = PALETTES[hv % PALETTES.length];
    var motif = (hv >>> 4) % 4;
    var r = function (n) { hv = Math.imul(hv ^ (hv >>> 15), 2246822507) >>> 0; return hv % n; };
    var out = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ' + w + ' ' + h + '" preserveAspectRatio="xMidYMid slice">' +
      '<defs><linearGradient id="a" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="' + p[1] + '"/>' +
      '<stop offset="1" stop-color="' + p[0] + '"/></linearGradient>' +
      '<radialGradient id="b" cx="0.3" cy="0.2" r="0.8"><stop offset="0" stop-color="#fff" stop-opacity="0.35"/>' +
      '<stop offset="1" stop-color="#fff" stop-opacity="0"/></radialGradient></defs>' +
      '<rect width="' + w + '" height="' + h + '" fill="url(#a)"/>';
    var i;
    if (motif === 0) {
      // layered peaks
      for (i = 0; i < 3; i++) {
        var base = h * (0.62 + i * 0.12);
        var peak = base - h * (0.18 + r(20) / 100);
        var px = w * (0.2 + r(60) / 100);
        out += '<path d="M0 ' + base + ' L' + px + ' ' + peak + ' L' + w + ' ' + (base - h * 0.06) + ' L' + w + ' ' + h + ' L0 ' + h + 'Z" fill="' + p[0] + '" fill-opacity="' + (0.35 + i * 0.22) + '"/>';
      }
      out += '<circle cx="' + (w * 0.72) + '" cy="' + (h * 0.2) + '" r="' + (w * 0.1) + '" fill="' + p[2] + '" fill-opacity="0.8"/>';
    } else if (motif === 1) {
      // planet and ring
      var cx = w * 0.62, cy = h * 0.36, rad = w * 0.3;
      out += '<circle cx="' + cx + '" cy="' + cy + '" r="' + rad + '" fill="' + p[0] + '" fill-opacity="0.75"/>' +
        '<circle cx="' + (cx - rad * 0.3) + '" cy="' + (cy - rad * 0.3) + '" r="' + (rad * 0.55) + '" fill="' + p[2] + '" fill-opacity="0.18"/>' +
        '<ellipse cx="' + cx + '" cy="' + cy + '" rx="' + (rad * 1.6) + '" ry="' + (rad * 0.32) + '" fill="none" stroke="' + p[2] + '" stroke-opacity="0.7" stroke-width="' + (w * 0.015) + '" transform="rotate(-18 ' + cx + ' ' + cy + ')"/>';
      for (i = 0; i < 14; i++) {
        out += '<circle cx="' + r(w) + '" cy="' + r(h) + '" r="' + (0.6 + r(14) / 10) + '" fill="#fff" fill-opacity="0.7"/>';
      }
    } else if (motif === 2) {
      // sweeping bands
      for (i = 0; i < 5; i++) {
        var y0 = h * (0.15 + i * 0.17);
        out += '<path d="M-10 ' + (y0 + h * 0.2) + ' C ' + (w * 0.3) + ' ' + (y0 - h * 0.1) + ', ' + (w * 0.6) + ' ' + (y0 + h * 0.25) + ', ' + (w + 10) + ' ' + y0 + '" fill="none" stroke="' + p[2] + '" stroke-opacity="' + (0.12 + i * 0.06) + '" stroke-width="' + (w * (0.04 + i * 0.012)) + '"/>';
      }
    } else {
      // shards
      for (i = 0; i < 7; i++) {
        var x = r(w), y = r(h), s = w * (0.12 + r(25) / 100);
        out += '<path d="M' + x + ' ' + (y - s) + ' L' + (x + s * 0.55) + ' ' + y + ' L' + x + ' ' + (y + s) + ' L' + (x - s * 0.55) + ' ' + y + 'Z" fill="' + (i % 2 ? p[2] : p[0]) + '" fill-opacity="' + (0.12 + r(30) / 100) + '"/>';
      }
    }
    out += '<rect width="' + w + '" height="' + h + '" fill="url(#b)"/>' +
      '<rect width="' + w + '" height="' + h + '" fill="#000" fill-opacity="0.12"/></svg>';
    return 'url("data:image/svg+xml;charset=utf-8,' + encodeURIComponent(out) + '")';
  }

  var coverCache = Object.create(null);
  function coverFor(seed, kind) {
    var id = kind + '|' + seed;
    if (!coverCache[id]) coverCache[id] = kind === 'hero' ? coverSvg(seed, 420, 200) : coverSvg(seed, 150, 200);
    return coverCache[id];
  }

  /* ---------- main action ---------- */

  function payloadGame(g) { return { game: g.appkey }; }
  function gameIcon(g) {
    if (g.my && str(g.my.gameIcon)) return str(g.my.gameIcon);
    return g.cat ? str(g.cat.gameIcon) : '';
  }

  function mainAction(g) {
    var s = g.status;
    var send = function (name, payload) { return function () { B.send(name, payload); markBusy(g.k); }; };
    if (s === null) {
      if (g.unreleased) return { label: t('act_preorder'), kind: 'k-primary', run: function () { openInstall(g.k, 'preorder'); } };
      return { label: t('act_install'), kind: 'k-primary', run: function () { openInstall(g.k, 'install'); } };
    }
    if (g.paused) {
      if (s === 6 || s === 10) return { label: t('act_resume'), kind: 'k-primary', run: send('resumeInstallGame', { game: g.appkey, gameName: g.name, gameIcon: gameIcon(g) }) };
      if (s === 5 || s === 12) return { label: t('act_resume'), kind: 'k-update', run: send('startUpdateGame', payloadGame(g)) };
      if (s === 7 || s === 11) return { label: t('act_repair'), kind: 'k-primary', run: send('repairGame', payloadGame(g)) };
      if (s === 13 || s === 4) return { label: t('act_resume'), kind: 'k-update', run: send('checkUpdate', payloadGame(g)) };
    }
    switch (s) {
      case 1: return { label: t('act_preordered'), kind: 'k-busy', disabled: true, hint: t('hint_preordered'), noSpin: true };
      case 2: return { label: t('act_install'), kind: 'k-primary', run: function () { openInstall(g.k, 'install'); } };
      case 3: return { label: t('act_running'), kind: 'k-busy', disabled: true, hint: t('hint_running'), noSpin: true };
      case 4: return { label: t('act_checking'), kind: 'k-busy', disabled: true };
      case 5: case 6: case 7:
        return { label: t('act_pause'), kind: 'k-pause', run: send('pauseGame', payloadGame(g)) };
      case 8: return { label: t('act_update'), kind: 'k-update', run: send('startUpdateGame', payloadGame(g)) };
      case 9: return { label: t('act_uninstalling'), kind: 'k-busy', disabled: true };
      case 10: case 11: case 12: case 13:
        return { label: t('act_pause'), kind: 'k-pause', hint: t('hint_queued'), run: send('pauseGame', payloadGame(g)) };
      case 100: return { label: t('act_play'), kind: 'k-play', run: send('startGame', payloadGame(g)) };
      default: return { label: t('status_new'), kind: 'k-busy', disabled: true, noSpin: true };
    }
  }

  // A click gives feedback at once; the launcher's next game list ends it.
  function markBusy(k) {
    state.busyUntil[k] = Date.now() + 2500;
    renderDetail();
    setTimeout(function () {
      if (state.busyUntil[k] && state.busyUntil[k] <= Date.now()) {
        delete state.busyUntil[k];
        renderDetail();
      }
    }, 2600);
  }

  function menuItems(g) {
    var items = [];
    var s = g.status;
    var idle = s === 100 || s === 8;
    var add = function (label, fn, cls) { items.push({ label: label, run: fn, cls: cls }); };
    if (g.my && idle) {
      add(t('menu_check_update'), function () { B.send('checkUpdate', payloadGame(g)); });
      add(t('menu_repair'), function () { B.send('repairGame', payloadGame(g)); });
    }
    if (g.my && (idle || s === 3)) {
      add(t('menu_shortcut'), function () { B.send('createShortcut', { game: g.appkey, gameName: g.name, gameIcon: gameIcon(g) }); });
    }
    if (g.my && idle && g.cat && str(g.cat.cacheDir)) {
      add(t('menu_clear_cache'), function () { B.send('clearCache', { game: g.appkey, cacheDir: str(g.cat.cacheDir) }); });
    }
    if (g.cat && str(g.cat.gameBin) && (s === 2 || (g.my && idle))) {
      add(t('menu_locate'), function () {
        B.send('relocateGame', locatePayload(g, int(g.my && g.my.autoUpdate, 1) !== 0, int(g.my && g.my.createShortcut, 1) !== 0));
      });
    } else if (g.cat && str(g.cat.gameBin) && s === null && !g.unreleased) {
      add(t('menu_locate'), function () { B.send('installLocateGame', locatePayload(g, true, true)); });
    }
    var site = g.cat ? str(g.cat.website) : '';
    if (/^https?:\/\//i.test(site)) {
      if (items.length) items.push({ sep: true });
      add(t('menu_website'), function () { B.send('openURL', { url: site }); });
    }
    var canUninstall = g.my && (idle || s === 1 || s === 2 || (g.paused && (s === 5 || s === 6 || s === 7 || QUEUED[s])));
    if (canUninstall) {
      if (items.length) items.push({ sep: true });
      add(t('menu_uninstall'), function () { confirmUninstall(g); }, 'danger');
    }
    return items;
  }

  function locatePayload(g, autoUpdate, shortcut) {
    return {
      game: g.appkey,
      gameBin: g.cat ? str(g.cat.gameBin) : '',
      gameName: g.name,
      gameIcon: gameIcon(g),
      autoUpdate: autoUpdate ? 1 : 0,
      createShortcut: shortcut ? 1 : 0
    };
  }

  /* ---------- library ---------- */

  function visibleKeys() {
    var keys;
    if (state.view === 'mine') {
      var mine = state.my.slice().filter(function (e) { return e && str(e.appkey) !== ''; });
      mine.sort(function (a, b) { return int(b.short) - int(a.short); });
      keys = mine.map(function (e) { return keyOf(e.appkey); });
    } else {
      keys = state.catalog.filter(function (c) { return c && str(c.appkey) !== ''; })
        .map(function (c) { return keyOf(c.appkey); });
    }
    var seen = Object.create(null);
    keys = keys.filter(function (k) { if (seen[k]) return false; seen[k] = 1; return true; });
    var q = state.query.trim().toLowerCase();
    if (q) {
      keys = keys.filter(function (k) {
        var g = game(k);
        return g && g.name.toLowerCase().indexOf(q) !== -1;
      });
    }
    return keys;
  }

  function renderLibrary() {
    var grid = $('gameGrid');
    var keys = visibleKeys();
    grid.textContent = '';
    $('libraryTitle').textContent = t(state.view === 'mine' ? 'title_mine' : 'title_library');
    $('libraryCount').textContent = keys.length === 1 ? t('count_game') : t('count_games', { n: keys.length });
    $('navLibrary').classList.toggle('is-active', state.view === 'library');
    $('navMine').classList.toggle('is-active', state.view === 'mine');

    var empty = keys.length === 0;
    $('libraryEmpty').hidden = !empty;
    grid.hidden = empty;
    if (empty) {
      if (state.query.trim()) {
        $('libraryEmptyTitle').textContent = t('empty_search', { q: state.query.trim() });
        $('libraryEmptyHint').textContent = t('empty_search_hint');
      } else if (state.view === 'mine') {
        $('libraryEmptyTitle').textContent = t('empty_mine');
        $('libraryEmptyHint').textContent = t('empty_mine_hint');
      } else {
        $('libraryEmptyTitle').textContent = t('empty_library');
        $('libraryEmptyHint').textContent = t('empty_library_hint');
      }
    }

    keys.forEach(function (k) {
      var g = game(k);
      if (!g) return;
      var card = el('div', 'card');
      card.setAttribute('role', 'listitem');
      card.tabIndex = 0;
      card.dataset.key = k;
      card.title = g.name;
      if (k === state.selected) card.classList.add('is-selected');

      var cover = el('div', 'cover');
      cover.style.backgroundImage = coverFor(k, 'card');
      cover.appendChild(el('span', 'cover-initials', initials(g.name)));
      cover.appendChild(el('span', 'cover-title', g.name));
      var info = statusInfo(g);
      if (g.status !== null && g.status !== 100) {
        var badge = el('span', 'badge ' + info.badge, badgeText(g, info));
        cover.appendChild(badge);
      }
      if (g.status !== null && (WORKING[g.status] || g.paused)) {
        var bar = el('div', 'card-bar');
        var fill = el('div');
        fill.style.width = percent(k).toFixed(1) + '%';
        bar.appendChild(fill);
        cover.appendChild(bar);
      }
      card.appendChild(cover);
      card.appendChild(el('div', 'card-name', g.name));
      card.appendChild(el('div', 'card-sub', info.text));
      card.addEventListener('click', function () { userSelect(k); });
      card.addEventListener('keydown', function (e) {
        if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); userSelect(k); }
      });
      grid.appendChild(card);
    });
  }

  function userSelect(k) {
    var g = game(k);
    if (!g) return;
    selectLocal(k);
    B.send('updateSelectGame', { game: g.appkey });
  }

  function selectLocal(k) {
    state.selected = k;
    closeMenu();
    var cards = document.querySelectorAll('.card');
    for (var i = 0; i < cards.length; i++) cards[i].classList.toggle('is-selected', cards[i].dataset.key === k);
    renderDetail();
  }

  /* ---------- detail pane ---------- */

  function addFact(dl, label, value, title) {
    dl.appendChild(el('dt', null, label));
    var dd = el('dd', null, value);
    dd.title = title || value;
    dl.appendChild(dd);
  }

  function renderDetail() {
    var g = state.selected ? game(state.selected) : null;
    $('detailNone').hidden = !!g;
    $('detailBody').hidden = !g;
    if (!g) return;

    $('detailHero').style.backgroundImage = coverFor(g.k, 'hero');
    $('detailInitials').textContent = initials(g.name);
    $('detailName').textContent = g.name;
    $('detailName').title = g.name;
    var info = statusInfo(g);
    $('detailStatus').className = 'detail-status ' + info.cls;
    $('detailStatusText').textContent = info.text;
    $('detailDesc').textContent = g.desc;
    $('detailDesc').hidden = !g.desc;

    var dl = $('detailFacts');
    dl.textContent = '';
    var cur = g.my ? str(g.my.curVersion) : '';
    var nv = g.my ? str(g.my.newVersion) : '';
    if (cur && cur !== '-') addFact(dl, t('fact_version'), cur);
    if (nv && nv !== '-' && nv !== cur) addFact(dl, t('fact_new_version'), nv);
    if (g.cat && str(g.cat.size)) {
      var bytes = parseSize(g.cat.size);
      addFact(dl, t('fact_size'), bytes > 0 ? formatBytes(bytes) : str(g.cat.size));
    }
    if (g.my && str(g.my.installPath)) addFact(dl, t('fact_folder'), str(g.my.installPath));
    dl.hidden = dl.childNodes.length === 0;

    var showAuto = g.my && g.status !== 1;
    $('autoUpdateRow').hidden = !showAuto;
    if (showAuto) $('autoUpdateToggle').checked = int(g.my.autoUpdate, 1) !== 0;

    var act = mainAction(g);
    var busy = state.busyUntil[g.k] && state.busyUntil[g.k] > Date.now();
    var btn = $('mainAction');
    btn.className = 'main-action ' + (busy ? 'k-busy' : act.kind) + (act.noSpin && !busy ? ' no-spin' : '');
    btn.disabled = !!act.disabled || !!busy;
    $('mainActionLabel').textContent = act.label;
    btn.title = act.label;
    btn.dataset.action = act.label;
    btn.onclick = act.run && !act.disabled ? function () { if (!btn.disabled) act.run(); } : null;
    if (act.noSpin && !busy) btn.querySelector('.main-action-icon').style.display = 'none';
    else btn.querySelector('.main-action-icon').style.display = '';
    $('actionHint').hidden = !act.hint;
    $('actionHint').textContent = act.hint || '';

    var items = menuItems(g);
    $('moreBtn').parentNode.hidden = items.length === 0;
    if (items.length === 0) closeMenu();

    renderProgress(g);
  }

  function renderProgress(g) {
    var box = $('progressBox');
    var s = g.status;
    var active = s !== null && (WORKING[s] || QUEUED[s] || (g.paused && (s === 5 || s === 6 || s === 7)));
    box.hidden = !active;
    if (!active) return;
    var p = state.progress[g.k] || { step: 0, total: 0 };
    var pct = percent(g.k);
    var paused = g.paused;
    box.classList.toggle('is-paused', paused);

    var phase;
    var my = g.my || {};
    var pt = int(my.progressType);
    if (paused) phase = t('phase_paused');
    else if (QUEUED[s]) phase = t('phase_queued');
    else if (s === 6) {
      var us = int(my.unzipStep), ut = int(my.unzipTotal);
      phase = ut > 0 && us > 0 && (p.total <= 0 || p.step >= p.total) ? t('phase_unpack', { a: us, b: ut }) : t('phase_download');
    } else if (s === 5) {
      phase = t({ 1: 'phase_patch_download', 4: 'phase_patch_unzip', 5: 'phase_patch_apply', 6: 'phase_patch_copy', 7: 'phase_patch_check', 8: 'phase_full_update' }[pt] || 'phase_update');
    } else if (s === 7) phase = t('phase_repair');
    else if (s === 9) phase = t('phase_uninstall');
    else phase = t('phase_check');
    $('progressPhase').textContent = phase;
    $('progressPct').textContent = (p.total > 0 ? pct.toFixed(pct >= 10 ? 0 : 1) : '0') + '%';
    $('progressFill').style.width = pct.toFixed(2) + '%';

    var bytes = '';
    var byteKind = s === 6 || (s === 5 && pt === 1);
    if (p.total > 1) bytes = byteKind ? formatBytes(p.step) + ' / ' + formatBytes(p.total) : p.step + ' / ' + p.total;
    $('progressBytes').textContent = bytes;

    var sp = state.speed[g.k];
    var fresh = sp && Date.now() - sp.at < 5000 && !paused && !QUEUED[s];
    $('progressSpeed').textContent = fresh ? formatBytes(sp.bps) + '/s' : '';
  }

  function badgeText(g, info) {
    var p = state.progress[g.k];
    if (WORKING[g.status] && !g.paused && p && p.total > 1) return info.text + ' · ' + Math.floor(percent(g.k)) + '%';
    return info.text;
  }

  function updateProgressOnly(k) {
    var cards = document.querySelectorAll('.card');
    var g = game(k);
    for (var i = 0; i < cards.length; i++) {
      if (cards[i].dataset.key !== k) continue;
      var fill = cards[i].querySelector('.card-bar > div');
      if (fill) fill.style.width = percent(k).toFixed(1) + '%';
      var badge = cards[i].querySelector('.badge');
      if (badge && g) badge.textContent = badgeText(g, statusInfo(g));
    }
    if (state.selected === k && g) renderProgress(g);
  }

  /* ---------- more-actions menu ---------- */

  function openMenu() {
    var g = state.selected ? game(state.selected) : null;
    if (!g) return;
    var menu = $('moreMenu');
    menu.textContent = '';
    menuItems(g).forEach(function (it) {
      if (it.sep) { menu.appendChild(el('div', 'menu-sep')); return; }
      var b = el('button', 'menu-item' + (it.cls ? ' ' + it.cls : ''), it.label);
      b.type = 'button';
      b.setAttribute('role', 'menuitem');
      b.addEventListener('click', function () { closeMenu(); it.run(); });
      menu.appendChild(b);
    });
    menu.hidden = false;
    $('moreBtn').setAttribute('aria-expanded', 'true');
  }
  function closeMenu() {
    $('moreMenu').hidden = true;
    $('moreBtn').setAttribute('aria-expanded', 'false');
  }

  /* ---------- install and preorder dialog ---------- */

  function pathSep(p) { return p.indexOf('\\') !== -1 && p.indexOf('/') === -1 ? '\\' : '/'; }
  function joinPath(dir, name) {
    if (!dir) return '';
    if (!name) return dir;
    var sep = pathSep(dir);
    return /[\\/]$/.test(dir) ? dir + name : dir + sep + name;
  }
  // The catalogue's folder names one folder below the default one; anything that could
  // climb out of it or start elsewhere is not taken.
  function safeFolderKey(key) {
    if (!key) return '';
    if (/^[\\/]|^[A-Za-z]:|\0/.test(key) || key.split(/[\\/]/).some(function (p) { return p === '' || p === '.' || p === '..'; })) {
      if (window.console) console.warn('gameInstallPathKey refused', key);
      return '';
    }
    return key;
  }
  function folderKey(g) {
    var key = safeFolderKey(g.cat ? str(g.cat.gameInstallPathKey) : '');
    if (key) return key;
    var name = g.name.replace(/[\\/:*?"<>|]+/g, '').trim();
    return /^\.+$/.test(name) ? g.appkey : name || g.appkey;
  }
  function lastSegment(p) {
    var parts = p.split(/[\\/]+/).filter(function (x) { return x; });
    return parts.length ? parts[parts.length - 1] : '';
  }

  function openInstall(k, mode) {
    var g = game(k);
    if (!g) return;
    var path = g.my ? str(g.my.installPath) : '';
    if (!path) path = joinPath(str(state.options.defInstallPath), folderKey(g));
    state.install = { k: k, mode: mode, path: path };
    $('installAutoUpdate').checked = !g.my || int(g.my.autoUpdate, 1) !== 0;
    $('installShortcut').checked = !g.my || int(g.my.createShortcut, 1) !== 0;
    renderInstall();
    $('installOverlay').hidden = false;
    $('installConfirm').focus();
  }

  function closeInstall() {
    state.install = null;
    $('installOverlay').hidden = true;
  }

  function diskFor(path) {
    var p = str(path).replace(/\\/g, '/').toLowerCase();
    var best = null, bestLen = -1;
    state.disks.forEach(function (d) {
      var n = str(d && d.name).replace(/\\/g, '/').toLowerCase().replace(/\/+$/, '');
      var hit = n === '' ? p.charAt(0) === '/' : (p === n || p.indexOf(n + '/') === 0);
      if (hit && n.length > bestLen) { best = d; bestLen = n.length; }
    });
    return best;
  }

  function renderInstall() {
    var inst = state.install;
    if (!inst) return;
    var g = game(inst.k);
    if (!g) { closeInstall(); return; }
    var pre = inst.mode === 'preorder';
    $('installTitle').textContent = t(pre ? 'preorder_title' : 'install_title', { name: g.name });
    var pt = $('installPathText');
    pt.textContent = inst.path || t('path_not_set');
    pt.title = inst.path;
    pt.classList.toggle('is-empty', !inst.path);

    var space = $('installSpace');
    space.textContent = '';
    var need = g.cat ? parseSize(g.cat.size) : 0;
    var disk = inst.path ? diskFor(inst.path) : null;
    var free = disk && disk.free !== undefined ? Number(disk.free) : NaN;
    if (need > 0) {
      var a = el('span', null, t('install_need') + ' ');
      a.appendChild(el('b', null, formatBytes(need)));
      space.appendChild(a);
    }
    if (isFinite(free)) {
      var b = el('span', null, t('install_free') + ' ');
      b.appendChild(el('b', null, formatBytes(free)));
      space.appendChild(b);
    }
    space.hidden = space.childNodes.length === 0;
    var low = need > 0 && isFinite(free) && free < need;
    $('installWarn').hidden = !low;
    $('installWarn').textContent = low ? t('install_low') : '';
    $('installNote').hidden = !pre;
    $('installNote').textContent = pre ? t('preorder_note') : '';
    $('installConfirm').textContent = t(pre ? 'preorder_confirm' : 'install_confirm');
    $('installConfirm').disabled = !inst.path;
    $('installLocate').hidden = pre || !(g.cat && str(g.cat.gameBin));
  }

  function confirmInstall() {
    var inst = state.install;
    if (!inst || !inst.path) return;
    var g = game(inst.k);
    if (!g) return;
    var au = $('installAutoUpdate').checked ? 1 : 0;
    var sc = $('installShortcut').checked ? 1 : 0;
    if (inst.mode === 'preorder') {
      B.send('preorderGame', {
        game: g.appkey, gameName: g.name, gameIcon: gameIcon(g), autoUpdate: au, createShortcut: sc,
        gameInstallPathKey: g.cat ? str(g.cat.gameInstallPathKey) : '', installPath: inst.path
      });
    } else {
      B.send('installGame', {
        game: g.appkey, gameName: g.name, installPath: inst.path, gameIcon: gameIcon(g),
        autoUpdate: au, createShortcut: sc
      });
    }
    closeInstall();
    markBusy(g.k);
  }

  /* ---------- alerts ---------- */

  var ALERTS = {
    launcher_need_update: { icon: 'info', cancel: true },
    task_exit_confirm: { icon: 'warn', cancel: true },
    game_is_running: { icon: 'warn', cancel: true },
    game_update_fail: { icon: 'error' },
    game_running_cannot_uninstall: { icon: 'warn' },
    game_run_not_exist_fail: { icon: 'error' },
    game_repair_fail: { icon: 'error' },
    game_start_fail: { icon: 'error' },
    game_uninstall_fail: { icon: 'error' },
    game_list_load_failed: { icon: 'error' }
  };

  function launcherAlert(type) {
    var cfg = ALERTS[type];
    var known = !!cfg;
    cfg = cfg || { icon: 'info' };
    return {
      type: type,
      icon: cfg.icon,
      title: known ? t('alert_' + type + '_title') : t('alert_notice'),
      msg: known ? t('alert_' + type + '_msg') : t('alert_unknown_msg', { type: type }),
      ok: cfg.cancel ? t('alert_' + type + '_ok') : t('ok'),
      cancel: cfg.cancel ? t('alert_' + type + '_cancel') : '',
      onConfirm: function () { B.send('confirmAlert', { key: type }); },
      onCancel: function () { B.send('cancelAlert', { key: type }); },
      onClose: function () { B.send('closeAlert', { key: type }); }
    };
  }

  function queueAlert(a) {
    // The same launcher alert twice is one question.
    if (a.type && ((state.alert && state.alert.type === a.type) ||
        state.alerts.some(function (x) { return x.type === a.type; }))) return;
    state.alerts.push(a);
    if (!state.alert) nextAlert();
  }

  function nextAlert() {
    state.alert = state.alerts.shift() || null;
    var a = state.alert;
    $('alertOverlay').hidden = !a;
    if (!a) return;
    $('alertTitle').textContent = a.title;
    $('alertMsg').textContent = a.msg;
    $('alertIcon').className = 'alert-icon' + (a.icon === 'error' ? ' is-error' : a.icon === 'warn' ? ' is-warn' : '');
    $('alertIcon').textContent = a.icon === 'info' ? 'i' : '!';
    $('alertConfirm').textContent = a.ok;
    $('alertConfirm').className = 'btn ' + (a.danger ? 'btn-danger' : 'btn-primary');
    $('alertCancel').textContent = a.cancel || '';
    $('alertCancel').hidden = !a.cancel;
    $('alertConfirm').focus();
  }

  function answerAlert(which) {
    var a = state.alert;
    if (!a) return;
    var fn = which === 'confirm' ? a.onConfirm : which === 'cancel' ? a.onCancel : a.onClose;
    nextAlert();
    if (fn) fn();
  }

  function confirmUninstall(g) {
    var path = g.my ? str(g.my.installPath) : '';
    queueAlert({
      type: '',
      icon: 'warn',
      danger: true,
      title: t('uninstall_title', { name: g.name }),
      msg: path ? t('uninstall_msg', { path: path }) : t('uninstall_msg_nopath'),
      ok: t('uninstall_confirm'),
      cancel: t('cancel'),
      onConfirm: function () { B.send('uninstallGame', payloadGame(g)); markBusy(g.k); }
    });
  }

  /* ---------- toasts ---------- */

  function toast(text, kind) {
    var box = $('toasts');
    var n = el('div', 'toast' + (kind ? ' is-' + kind : ''), text);
    box.appendChild(n);
    while (box.childNodes.length > 4) box.removeChild(box.firstChild);
    setTimeout(function () { if (n.parentNode) n.parentNode.removeChild(n); }, kind === 'error' ? 7000 : 4500);
  }

  /* ---------- settings ---------- */

  function openSettings() {
    renderSettings();
    $('settingsOverlay').hidden = false;
  }
  function closeSettings() { $('settingsOverlay').hidden = true; }

  function renderSettings() {
    var o = state.options || {};
    var sel = $('langSelect');
    if (!sel.options.length) {
      I.languages.forEach(function (l) {
        var opt = el('option', null, l.name);
        opt.value = l.code;
        sel.appendChild(opt);
      });
    }
    // The address names the language the page shows; the stored option follows it.
    sel.value = params.get('lang') ? lang : I.normalize(o.Language || lang);
    var cb = str(o.CloseBehavior).toLowerCase() === 'exit' ? 'exit' : 'minimize';
    $('closeMinimize').checked = cb === 'minimize';
    $('closeExit').checked = cb === 'exit';
    $('runOnBootToggle').checked = int(o.RunOnBoot) === 1;
    var dp = str(o.defInstallPath);
    $('defInstallPath').textContent = dp || t('path_not_set');
    $('defInstallPath').classList.toggle('is-empty', !dp);

    var list = $('diskList');
    list.textContent = '';
    state.disks.forEach(function (d) {
      if (!d || typeof d !== 'object') return;
      var row = el('div', 'disk');
      var name = el('div', 'disk-name', str(d.name));
      name.title = str(d.name);
      var hasSize = d.total !== undefined && d.free !== undefined;
      if (d.type !== undefined && hasSize) name.appendChild(el('span', 'disk-kind', int(d.type) === 1 ? t('disk_ssd') : t('disk_hdd')));
      row.appendChild(name);
      var total = Number(d.total), free = Number(d.free);
      if (hasSize && total > 0) {
        row.appendChild(el('div', 'disk-free', t('disk_free', { free: formatBytes(free), total: formatBytes(total) })));
        var bar = el('div', 'bar');
        var fill = el('div', 'bar-fill');
        fill.style.width = Math.max(0, Math.min(100, (total - free) / total * 100)).toFixed(1) + '%';
        bar.appendChild(fill);
        row.appendChild(bar);
        if (free / total < 0.1) row.classList.add('is-low');
      } else {
        row.appendChild(el('div', 'disk-free', ''));
      }
      list.appendChild(row);
    });
    list.hidden = list.childNodes.length === 0;

    var ci = $('computerInfo');
    ci.textContent = '';
    var c = state.computer || {};
    addFact(ci, t('info_cpu'), str(c.cpu) || t('unknown'));
    addFact(ci, t('info_gpu'), str(c.gpu) || t('unknown'));
    var mem = int(c.memory, 0);
    addFact(ci, t('info_memory'), mem > 0 ? t('memory_gb', { n: mem }) : t('unknown'));
  }

  /* ---------- pushes ---------- */

  function setCatalog(v) {
    state.catalog = Array.isArray(v) ? v.filter(function (x) { return x && typeof x === 'object'; }) : [];
    state.catByKey = Object.create(null);
    state.catalog.forEach(function (c) {
      var k = keyOf(c.appkey);
      if (k && !state.catByKey[k]) state.catByKey[k] = c;
    });
    coverCache = Object.create(null);
    ensureSelection();
    renderAll();
  }

  function setMyGames(v) {
    state.my = Array.isArray(v) ? v.filter(function (x) { return x && typeof x === 'object'; }) : [];
    state.myByKey = Object.create(null);
    state.my.forEach(function (e) {
      var k = keyOf(e.appkey);
      if (k && !state.myByKey[k]) state.myByKey[k] = e;
      delete state.busyUntil[k];
    });
    ensureSelection();
    renderAll();
  }

  function ensureSelection() {
    if (state.selected && game(state.selected)) return;
    var keys = visibleKeys();
    state.selected = keys.length ? keys[0] : '';
  }

  function renderAll() {
    renderLibrary();
    renderDetail();
    if (state.install) renderInstall();
    if (!$('settingsOverlay').hidden) renderSettings();
  }

  function obj(v) { return v && typeof v === 'object' && !Array.isArray(v) ? v : {}; }

  B.on('vtJsProbe', function (v) {
    var e = obj(v).epoch;
    state.epoch = typeof e === 'number' ? e : int(e, 0);
    B.send('vueMethodsReady', { epoch: state.epoch });
  });
  B.on('gamelist', setCatalog);
  B.on('mygamelist', setMyGames);
  B.on('updateSelectGame', function (v) {
    var k = keyOf(obj(v).appkey);
    if (!k || !game(k)) return;
    if (visibleKeys().indexOf(k) === -1) {
      state.view = 'library';
      state.query = '';
      $('searchInput').value = '';
      renderLibrary();
    }
    selectLocal(k);
    var card = document.querySelector('.card.is-selected');
    if (card && card.scrollIntoView) card.scrollIntoView({ block: 'nearest' });
  });
  B.on('gameProgress', function (v) {
    v = obj(v);
    var k = keyOf(v.appkey);
    if (!k) return;
    state.progress[k] = { step: Number(v.step) || 0, total: Number(v.total) || 0 };
    updateProgressOnly(k);
  });
  B.on('downloadSpeed', function (v) {
    v = obj(v);
    var k = keyOf(v.appkey);
    if (!k) return;
    state.speed[k] = { bps: Number(v.speed) || 0, at: Date.now() };
    updateProgressOnly(k);
  });
  B.on('ShowAlert', function (v) {
    var type = str(obj(v).type);
    if (type) queueAlert(launcherAlert(type));
  });
  B.on('tips', function (v) {
    var key = str(obj(v).tips_key);
    if (key) toast(t(key), 'error');
  });
  B.on('showSettings', function () { openSettings(); });
  B.on('launcherOptions', function (v) {
    var o = obj(v);
    state.options = {
      RunOnBoot: int(o.RunOnBoot),
      CloseBehavior: str(o.CloseBehavior) || 'minimize',
      Language: str(o.Language) || lang,
      defInstallPath: str(o.defInstallPath)
    };
    renderSettings();
    if (state.install) renderInstall();
  });
  B.on('initSysDiskList', function (v) {
    state.disks = Array.isArray(v) ? v : [];
    renderSettings();
    if (state.install) renderInstall();
  });
  B.on('computerinfo', function (v) {
    state.computer = obj(v);
    renderSettings();
  });
  B.on('changeInstallPath', function (v) {
    var dir = str(obj(v).dir);
    if (!dir || !state.install) return;
    var g = game(state.install.k);
    var key = g ? folderKey(g) : '';
    state.install.path = key && lastSegment(dir).toLowerCase() !== key.toLowerCase() ? joinPath(dir, key) : dir;
    renderInstall();
  });
  B.on('installGameSuccess', function () { toast(t('toast_install_success')); });
  B.on('installGameFailed', function () { toast(t('toast_install_failed'), 'error'); });
  B.on('uninstallGameSuccess', function (v) {
    var k = keyOf(obj(v).game);
    var g = k ? game(k) : null;
    delete state.progress[k];
    toast(t('toast_uninstall_success', { name: g ? g.name : str(obj(v).game) }), 'info');
  });
  B.on('createShortcutSuccess', function () { toast(t('toast_shortcut')); });
  B.on('loactgameSuccess', function () { toast(t('toast_locate_success')); });
  B.on('loactgameFailed', function () { toast(t('toast_locate_failed'), 'error'); });
  B.on('clearCacheSuccess', function () { toast(t('toast_cache')); });

  /* ---------- controls ---------- */

  function applyTexts() {
    document.documentElement.lang = I.htmlLang[lang] || 'en';
    document.title = t('brand');
    var nodes = document.querySelectorAll('[data-i18n]');
    for (var i = 0; i < nodes.length; i++) nodes[i].textContent = t(nodes[i].getAttribute('data-i18n'));
    nodes = document.querySelectorAll('[data-i18n-title]');
    for (i = 0; i < nodes.length; i++) {
      var s = t(nodes[i].getAttribute('data-i18n-title'));
      nodes[i].title = s;
      nodes[i].setAttribute('aria-label', s);
    }
    nodes = document.querySelectorAll('[data-i18n-placeholder]');
    for (i = 0; i < nodes.length; i++) nodes[i].placeholder = t(nodes[i].getAttribute('data-i18n-placeholder'));
  }

  function wire() {
    $('navLibrary').addEventListener('click', function () { state.view = 'library'; renderLibrary(); });
    $('navMine').addEventListener('click', function () { state.view = 'mine'; renderLibrary(); });
    $('navSettings').addEventListener('click', openSettings);
    $('btnSettingsTop').addEventListener('click', openSettings);
    $('btnMinimize').addEventListener('click', function () { B.send('minimizeWindow', {}); });
    $('btnClose').addEventListener('click', function () { B.send('closeWindow', {}); });
    $('searchInput').addEventListener('input', function (e) { state.query = e.target.value; renderLibrary(); });

    $('moreBtn').addEventListener('click', function (e) {
      e.stopPropagation();
      if ($('moreMenu').hidden) openMenu(); else closeMenu();
    });
    document.addEventListener('click', function (e) {
      if (!$('moreMenu').hidden && !$('moreMenu').contains(e.target)) closeMenu();
    });
    $('autoUpdateToggle').addEventListener('change', function (e) {
      var g = state.selected ? game(state.selected) : null;
      if (g) B.send('changeAutoUpdateStatus', { game: g.appkey, autoUpdate: e.target.checked ? 1 : 0 });
    });

    $('installClose').addEventListener('click', closeInstall);
    $('installCancel').addEventListener('click', closeInstall);
    $('installChange').addEventListener('click', function () { B.send('changeInstallPath', {}); });
    $('installConfirm').addEventListener('click', confirmInstall);
    $('installLocate').addEventListener('click', function () {
      var inst = state.install;
      var g = inst ? game(inst.k) : null;
      if (!g) return;
      B.send('installLocateGame', locatePayload(g, $('installAutoUpdate').checked, $('installShortcut').checked));
      closeInstall();
    });

    $('alertConfirm').addEventListener('click', function () { answerAlert('confirm'); });
    $('alertCancel').addEventListener('click', function () { answerAlert('cancel'); });
    $('alertClose').addEventListener('click', function () { answerAlert('close'); });

    $('settingsClose').addEventListener('click', closeSettings);
    $('settingsOverlay').addEventListener('click', function (e) { if (e.target === e.currentTarget) closeSettings(); });
    $('installOverlay').addEventListener('click', function (e) { if (e.target === e.currentTarget) closeInstall(); });
    $('langSelect').addEventListener('change', function (e) {
      B.send('changeLanguageStatus', { Language: e.target.value });
    });
    ['closeMinimize', 'closeExit'].forEach(function (id) {
      $(id).addEventListener('change', function (e) {
        if (e.target.checked) B.send('changeCloseBehaviorStatus', { CloseBehavior: e.target.value });
      });
    });
    $('runOnBootToggle').addEventListener('change', function (e) {
      B.send('changeRunOnBootStatus', { RunOnBoot: e.target.checked ? 1 : 0 });
    });
    $('changeDefaultPath').addEventListener('click', function () { B.send('changeDefaultInstallPath', {}); });
    $('clearLauncherCache').addEventListener('click', function () { B.send('clearLauncherCache', {}); });
    $('openLogs').addEventListener('click', function () { B.send('openLogs', {}); });

    document.addEventListener('keydown', function (e) {
      if (e.key !== 'Escape') return;
      if (state.alert) answerAlert('close');
      else if (!$('moreMenu').hidden) closeMenu();
      else if (state.install) closeInstall();
      else if (!$('settingsOverlay').hidden) closeSettings();
    });
    document.addEventListener('contextmenu', function (e) { e.preventDefault(); });

    // Speeds go stale when the launcher stops sending them.
    setInterval(function () {
      if (state.selected && state.speed[state.selected]) {
        var g = game(state.selected);
        if (g) renderProgress(g);
      }
    }, 1000);
  }

  applyTexts();
  $('debugBadge').hidden = !debug;
  wire();
  renderAll();
  renderSettings();
  B.send('vueMethodsReady', {});
})();
