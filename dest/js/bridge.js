/* The page's half of the launcher protocol: pushes arrive through
   window.vueMethods.setVTJSData(type, base64 of UTF-8 JSON), events leave through
   window.doLauncherEvent(name, text). */
(function () {
  'use strict';

  var handlers = Object.create(null);
  var pending = [];
  var flushTimer = null;
  var debug = false;

  function decodeBase64Utf8(b64) {
    if (b64 === undefined || b64 === null) return '';
    var s = String(b64);
    if (s === '') return '';
    var bin = atob(s);
    var bytes = new Uint8Array(bin.length);
    for (var i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    return new TextDecoder('utf-8').decode(bytes);
  }

  // An empty text stands for "nothing", whatever the type; a text that is no JSON is
  // dropped rather than half-applied.
  function parsePayload(text) {
    if (text === '') return { ok: true, value: null };
    try {
      return { ok: true, value: JSON.parse(text) };
    } catch (e) {
      return { ok: false, value: null };
    }
  }

  function hostFunction() {
    return typeof window.doLauncherEvent === 'function' ? window.doLauncherEvent : null;
  }

  function flushPending() {
    var fn = hostFunction();
    if (!fn) return false;
    while (pending.length) {
      var ev = pending.shift();
      try {
        fn(ev[0], ev[1]);
      } catch (e) {
        if (window.console) console.error('doLauncherEvent failed', ev[0], e);
      }
    }
    return true;
  }

  // The host defines doLauncherEvent before the page runs; events made without it
  // wait and go out in order once it appears.
  function send(name, payload) {
    var text = typeof payload === 'string' ? payload : JSON.stringify(payload === undefined ? {} : payload);
    if (debug && window.console) console.log('[launcher event]', name, text);
    pending.push([String(name), text]);
    if (!flushPending() && flushTimer === null) {
      flushTimer = setInterval(function () {
        if (flushPending()) {
          clearInterval(flushTimer);
          flushTimer = null;
        }
      }, 100);
    }
  }

  function dispatch(type, value) {
    var list = handlers[type];
    if (!list) {
      if (debug && window.console) console.log('[launcher push] unhandled', type);
      return;
    }
    for (var i = 0; i < list.length; i++) {
      try {
        list[i](value, type);
      } catch (e) {
        if (window.console) console.error('push handler failed', type, e);
      }
    }
  }

  window.vueMethods = window.vueMethods || {};
  window.vueMethods.setVTJSData = function (type, b64) {
    var text;
    try {
      text = decodeBase64Utf8(b64);
    } catch (e) {
      if (window.console) console.warn('setVTJSData: bad base64 for', type);
      return false;
    }
    var parsed = parsePayload(text);
    if (!parsed.ok) {
      if (window.console) console.warn('setVTJSData: bad JSON for', type);
      return false;
    }
    if (debug && window.console) console.log('[launcher push]', type, text);
    dispatch(String(type), parsed.value);
    return true;
  };

  window.KXBridge = {
    on: function (type, fn) {
      (handlers[type] = handlers[type] || []).push(fn);
    },
    send: send,
    setDebug: function (on) { debug = !!on; },
    decode: decodeBase64Utf8
  };
})();
