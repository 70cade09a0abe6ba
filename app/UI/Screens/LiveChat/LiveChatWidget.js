// Runs in the chat page's main frame before any of the page's own scripts. The chat widget
// posts its messages to the "iosMobileWidget" message handler; on this desktop that handler
// is the application's object on the web channel. Messages posted before the channel is
// up wait here and go out in order.
(function () {
  'use strict';
  var handlers = (window.webkit = window.webkit || {}).messageHandlers =
      (window.webkit.messageHandlers || {});
  if (handlers.iosMobileWidget) return;
  var application = null;
  var waiting = [];
  Object.defineProperty(handlers, 'iosMobileWidget', {
    value: Object.freeze({
      postMessage: function (body) {
        if (application) application.postMessage(body); else waiting.push(body);
      }
    }),
    enumerable: true
  });
  if (typeof QWebChannel !== 'function' || !window.qt || !qt.webChannelTransport) return;
  new QWebChannel(qt.webChannelTransport, function (channel) {
    application = channel.objects.iosMobileWidget;
    waiting.splice(0).forEach(function (body) { application.postMessage(body); });
  });
})();
