// Test page side of the launcher bridge: decodes pushes, echoes the probe, reports to the host.
(function () {
  var received = [];
  window.kxReceived = received;
  function decode(b64) {
    if (!b64) return '';
    var bin = atob(b64), bytes = new Uint8Array(bin.length);
    for (var i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    return new TextDecoder('utf-8').decode(bytes);
  }
  function report(name, value) {
    if (window.doLauncherEvent) window.doLauncherEvent(name, typeof value === 'string' ? value : JSON.stringify(value));
  }
  window.kxReport = report;
  window.vueMethods = {
    setVTJSData: function (type, b64) {
      var text = decode(b64);
      received.push([type, text]);
      if (type === 'vtJsProbe') { report('vtJsProbe', text); return; }
      if (type === 'gamelist' && window.kxRenderGames) window.kxRenderGames(text ? JSON.parse(text) : []);
      report('got', { type: type, text: text });
    }
  };
  report('vueMethodsReady', '');
})();
