// Message dialogs from pages go through the dialog plugin's commands.
(function () {
  const tolvo = window.__TOLVO__;
  if (!tolvo || tolvo.dialog) return;
  tolvo.dialog = {
    message: (text, options) => tolvo.core.invoke('dialog.message', { text, ...(options || {}) }),
  };
})();
