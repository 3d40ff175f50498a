"use strict";

// Without the shell's IPC object this throws, and the page keeps its initial state.
const invoke = window.__ZORV_SHELL__.invoke.bind(window.__ZORV_SHELL__);

// True while a notifications_enabled call is in flight, so polling leaves the checkbox alone.
let preferencePending = false;

const element = (id) => document.getElementById(id);

// The page's controls in document order, by row. Tab cycles through the enabled ones, and a control
// disabled under the focus hands it to the next enabled one of its row.
const rows = [
  [element("login"), element("resume"), element("logout")],
  [element("notifications")],
  [element("notification-test"), element("hide")],
  [element("update-check"), element("update-download"), element("update-install")],
];
const controls = rows.flat();
const enabledControls = () => controls.filter((control) => !control.disabled);

// The page writes the DOM only where a value changed: an idle page then costs the engine nothing,
// and assistive technology hears of real changes only. The states of one refresh are set together,
// so a control disabled under the focus hands it on once, to a control that stays enabled.
const setDisabled = (states) => {
  const focused = document.activeElement;
  let focusLost = false;
  for (const [control, disabled] of states) {
    if (control.disabled === disabled)
      continue;
    focusLost = focusLost || (disabled && control === focused);
    control.disabled = disabled;
  }
  if (focusLost)
    focusAfter(focused);
};

const setChecked = (box, checked) => {
  if (box.checked !== checked)
    box.checked = checked;
};

// A live region is told of a change by a new child element; a text node rewritten in place, or an
// inline child, sends no event on the accessibility bus in this engine. A block child does.
const setRegionText = (region, text) => {
  if (region.textContent === text)
    return;
  const line = document.createElement("div");
  line.textContent = text;
  region.replaceChildren(line);
};

const focusAfter = (control) => {
  const row = rows.find((candidates) => candidates.includes(control));
  const start = row.indexOf(control);
  for (let step = 1; step < row.length; step++) {
    const next = row[(start + step) % row.length];
    if (!next.disabled) {
      next.focus();
      return;
    }
  }
  moveFocus(control, 1);
};

// Focus moves to the next enabled control in document order, wrapping at both ends, so Tab never
// leaves the page for the web view's own container.
const moveFocus = (from, direction) => {
  const enabled = enabledControls();
  if (enabled.length === 0)
    return;
  const ordered = direction > 0 ? enabled : enabled.slice().reverse();
  const following = direction > 0 ? Node.DOCUMENT_POSITION_FOLLOWING : Node.DOCUMENT_POSITION_PRECEDING;
  const next = from && from !== document.body
    ? ordered.find((control) => control !== from && (from.compareDocumentPosition(control) & following))
    : undefined;
  (next || ordered[0]).focus();
};

// Shift+Tab arrives as ISO_Left_Tab, which this engine reports with the key "Unidentified".
document.addEventListener("keydown", (event) => {
  if ((event.key !== "Tab" && event.code !== "Tab") || event.altKey || event.ctrlKey || event.metaKey)
    return;
  event.preventDefault();
  moveFocus(document.activeElement, event.shiftKey ? -1 : 1);
});

// The window's activation finds the focus on a control of the page, never nowhere: the shell
// restates the focused element once the window is active, so that it is heard after the window.
const focusPage = () => {
  const active = document.activeElement;
  if (!active || active === document.body)
    moveFocus(null, 1);
};
window.addEventListener("focus", focusPage);

// The error line is brought into view; the focus stays on the control that was used. The program
// says the failure through the shell, as it says every moment that matters: a line that held the
// focus would be said again, stale, whenever its window comes forward.
const showError = (error) => {
  const errorLine = element("error");
  setRegionText(errorLine, String(error));
  errorLine.scrollIntoView({ block: "nearest" });
};

const clearError = () => {
  const errorLine = element("error");
  if (errorLine.textContent !== "")
    errorLine.textContent = "";
};

function status() {
  return invoke("auth_status").then(
    (record) => {
      const signedIn = record.phase === "signed_in";
      const signingIn = record.phase === "signing_in";
      setRegionText(element("status"), signedIn ? "Вход подтверждён." : record.message);
      setDisabled([[element("login"), signingIn], [element("resume"), signingIn || signedIn]]);
    },
    () => {
      setRegionText(element("status"), "Состояние входа недоступно.");
    });
}

function desktopStatus() {
  return invoke("desktop_status").then(
    (record) => {
      if (!preferencePending)
        setChecked(element("notifications"), record.enabled === true);
      setDisabled([[element("notification-test"), record.enabled === false]]);
      setRegionText(element("desktop-status"), (record.tray ? "Трей работает. " : "Трей недоступен. ") +
        record.message + " Передано ОС: " + String(record.submitted) + ".");
    },
    () => {
      setRegionText(element("desktop-status"), "Состояние уведомлений недоступно.");
    });
}

function updateStatus() {
  return invoke("update_status").then(
    (record) => {
      const version = typeof record.version === "string" ? record.version : "";
      const unavailable = record.enabled === false || record.busy === true;
      const verified = record.phase === "verified";
      setRegionText(element("update-status"), (version !== "" ? "Версия " + version + ". " : "") + record.message);
      setDisabled([
        [element("update-check"), unavailable],
        [element("update-download"), unavailable || version === "" || verified],
        [element("update-install"), unavailable || !verified],
      ]);
    },
    () => {
      setRegionText(element("update-status"), "Состояние обновлений недоступно.");
    });
}

function refreshAll() {
  status();
  desktopStatus();
  updateStatus();
}

const signInButtons = [
  [element("login"), "native_login"],
  [element("resume"), "native_resume"],
  [element("logout"), "native_logout"],
];
for (const [button, command] of signInButtons) {
  button.addEventListener("click", () => {
    clearError();
    invoke(command).catch(showError).finally(status);
  });
}

// A refused change leaves the box as it was: the refresh below brings it to the stored setting, but
// it may fail too, and the box must not show a setting that was never stored.
element("notifications").addEventListener("change", (event) => {
  const box = event.target;
  const requested = box.checked;
  preferencePending = true;
  invoke("notifications_enabled", { enabled: requested })
    .catch((error) => {
      setChecked(box, !requested);
      showError(error);
    })
    .finally(() => {
      preferencePending = false;
      desktopStatus();
    });
});

element("notification-test").addEventListener("click", () => {
  invoke("notification_test").catch(showError).finally(desktopStatus);
});

element("hide").addEventListener("click", () => {
  invoke("hide_windows").catch(showError);
});

for (const button of [element("update-check"), element("update-download"), element("update-install")]) {
  const command = "update_" + button.id.slice("update-".length);
  button.addEventListener("click", () => {
    clearError();
    invoke(command).catch(showError).finally(updateStatus);
  });
}

focusPage();
refreshAll();
setInterval(refreshAll, 1000);
