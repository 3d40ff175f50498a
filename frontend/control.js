"use strict";

// Without the shell's IPC object this throws, and the page keeps its initial state.
const invoke = window.__ZORV_SHELL__.invoke.bind(window.__ZORV_SHELL__);

// True while a notifications_enabled call is in flight, so polling leaves the checkbox alone.
let preferencePending = false;

const element = (id) => document.getElementById(id);

const showError = (error) => {
  element("error").textContent = String(error);
};

const clearError = () => {
  element("error").textContent = "";
};

function status() {
  return invoke("auth_status").then(
    (record) => {
      element("status").textContent = record.phase === "signed_in" ? "Вход подтверждён." : record.message;
      element("login").disabled = record.phase === "signing_in";
      element("resume").disabled = record.phase === "signing_in" || record.phase === "signed_in";
    },
    () => {
      element("status").textContent = "Состояние входа недоступно.";
    });
}

function desktopStatus() {
  return invoke("desktop_status").then(
    (record) => {
      if (!preferencePending)
        element("notifications").checked = record.enabled === true;
      element("notification-test").disabled = record.enabled === false;
      element("desktop-status").textContent = (record.tray ? "Трей работает. " : "Трей недоступен. ") +
        record.message + " Передано ОС: " + String(record.submitted) + ".";
    },
    () => {
      element("desktop-status").textContent = "Состояние уведомлений недоступно.";
    });
}

function updateStatus() {
  return invoke("update_status").then(
    (record) => {
      const version = typeof record.version === "string" ? record.version : "";
      const unavailable = record.enabled === false || record.busy === true;
      element("update-status").textContent = (version !== "" ? "Версия " + version + ". " : "") + record.message;
      element("update-check").disabled = unavailable;
      element("update-download").disabled = unavailable || version === "" || record.phase === "verified";
      element("update-install").disabled = unavailable || record.phase !== "verified";
    },
    () => {
      element("update-status").textContent = "Состояние обновлений недоступно.";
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

element("notifications").addEventListener("change", (event) => {
  preferencePending = true;
  invoke("notifications_enabled", { enabled: event.target.checked })
    .catch(showError)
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

refreshAll();
setInterval(refreshAll, 1000);
