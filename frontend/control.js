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
  if (region.hasAttribute("aria-label"))
    region.setAttribute("aria-label", text);
};

// Orca speaks a change here only when the focus moves to it, and then only the name that the object
// had when Orca first met it: this engine sends no event when aria-label changes. So the line is
// replaced by a fresh copy that carries its text as its name from the start, and focused.
const focusNamed = (region, text) => {
  // Plain text inside: a child object would be spoken a second time.
  const fresh = region.cloneNode(false);
  fresh.textContent = text;
  fresh.setAttribute("aria-label", text);
  fresh.tabIndex = -1;
  region.replaceWith(fresh);
  fresh.focus();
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

// The control whose action failed, so the focus can go back to it once the error line is emptied.
let errorOrigin = null;

const returnFocus = () => {
  if (errorOrigin && !errorOrigin.disabled)
    errorOrigin.focus();
  else
    moveFocus(null, 1);
};

// The focus brings the error line into view, and is what makes it heard.
const showError = (error) => {
  errorOrigin = controls.includes(document.activeElement) ? document.activeElement : errorOrigin;
  focusNamed(element("error"), String(error));
};

const clearError = () => {
  const errorLine = element("error");
  const hadFocus = document.activeElement === errorLine;
  if (errorLine.textContent !== "")
    errorLine.textContent = "";
  errorLine.removeAttribute("aria-label");
  errorLine.removeAttribute("tabindex");
  if (hadFocus)
    returnFocus();
};

// Escape on the error line goes back to the control that failed; the text stays.
document.addEventListener("keydown", (event) => {
  if (event.key !== "Escape" || event.target !== element("error"))
    return;
  event.preventDefault();
  returnFocus();
});

// The last phase and update phase seen, so that only a change of them is announced.
let lastPhase = null;
let lastUpdatePhase = null;

function status() {
  return invoke("auth_status").then(
    (record) => {
      const signedIn = record.phase === "signed_in";
      const signingIn = record.phase === "signing_in";
      const text = signedIn ? "Вход подтверждён." : record.message;
      // Signed in, and signed out from a sign-in or a session (also a lost one), are worth hearing.
      const wasActive = lastPhase === "signed_in" || lastPhase === "signing_in";
      const moment = lastPhase !== null && lastPhase !== record.phase && (signedIn || (wasActive && !signingIn));
      if (moment && element("status").textContent !== text)
        focusNamed(element("status"), text);
      else
        setRegionText(element("status"), text);
      setDisabled([[element("login"), signingIn], [element("resume"), signingIn || signedIn]]);
      lastPhase = record.phase;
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
      const text = (version !== "" ? "Версия " + version + ". " : "") + record.message;
      // A verified package is ready to install: that is worth hearing.
      if (verified && lastUpdatePhase !== null && lastUpdatePhase !== record.phase && element("update-status").textContent !== text)
        focusNamed(element("update-status"), text);
      else
        setRegionText(element("update-status"), text);
      setDisabled([
        [element("update-check"), unavailable],
        [element("update-download"), unavailable || version === "" || verified],
        [element("update-install"), unavailable || !verified],
      ]);
      lastUpdatePhase = record.phase;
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
