"use strict";

(() => {
  const bridge = window.__TOLVO__;
  const invoke =
    typeof bridge?.core?.invoke === "function" ? bridge.core.invoke.bind(bridge.core) : null;
  const listen =
    typeof bridge?.event?.listen === "function" ? bridge.event.listen.bind(bridge.event) : null;

  const byId = (id) => document.getElementById(id);
  const dragRegion = byId("macos-titlebar-drag-region");
  const pulse = byId("pulse");
  const title = byId("title");
  const detail = byId("detail");
  const workspace = byId("workspace");
  const error = byId("error");
  const choose = byId("choose");
  const retry = byId("retry");
  const logs = byId("logs");
  const update = byId("update");
  const version = byId("version");

  let currentWorkspace = "";
  let snapshotOverrideStatus; // undefined, "starting" or "failed"
  let updateVersion;

  const asText = (value) => (value === undefined || value === null ? "" : String(value));

  // Shell commands reject with their message string; anything else is shown as best we can.
  const failureText = (failure) => {
    if (typeof failure === "string") return failure;
    if (typeof failure?.message === "string") return failure.message;
    return asText(failure);
  };

  function setWorkspace(path) {
    workspace.hidden = !path;
    workspace.textContent = path || "";
  }

  function setStatus(kind, heading, message, failure = "") {
    document.body.dataset.state = kind;
    title.textContent = heading;
    detail.textContent = message;
    pulse.className = kind === "starting" ? "pulse" : `pulse ${kind}`;
    error.hidden = !failure;
    error.textContent = failure;
    retry.hidden = kind !== "error";
    choose.hidden = kind === "starting";
    choose.disabled = kind === "starting";
    if (kind === "starting") setWorkspace("");
    else setWorkspace(currentWorkspace);
  }

  function showStarting() {
    setStatus(
      "starting",
      "Starting TOLVO Code",
      "Launching the bundled runtime and checking its health…",
    );
  }

  function showRunFailed(failure) {
    setStatus(
      "error",
      "TOLVO Code could not start",
      "Review the details, open the log, or choose another workspace.",
      failure,
    );
  }

  async function initialize() {
    if (!invoke || !listen) {
      setStatus(
        "error",
        "Desktop bridge unavailable",
        "The packaged desktop bridge did not initialize.",
        "Restart TOLVO Code.",
      );
      return;
    }
    try {
      await Promise.all([
        listen("runtime-starting", (event) => {
          snapshotOverrideStatus = "starting";
          currentWorkspace = asText(event?.payload);
          showStarting();
        }),
        listen("runtime-failed", (event) => {
          snapshotOverrideStatus = "failed";
          showRunFailed(asText(event?.payload));
        }),
        listen("update-available", (event) => {
          updateVersion = asText(event?.payload);
          update.textContent = `Install ${updateVersion}`;
          update.hidden = false;
        }),
      ]);

      const state = await invoke("bootstrap_state");
      version.textContent = `Desktop ${asText(state.desktopVersion)}`;
      if (!currentWorkspace) currentWorkspace = asText(state.workspace);

      // An event that arrived while the snapshot was on its way is newer than the snapshot.
      if (snapshotOverrideStatus) {
        if (snapshotOverrideStatus === "failed") setWorkspace(currentWorkspace);
        return;
      }
      const failure = asText(state.error);
      if (state.status === "starting") {
        showStarting();
      } else if (state.status === "ready") {
        setStatus("starting", "Loading TOLVO Code", "Connecting to the local Web Shell…");
      } else if (failure) {
        showRunFailed(failure);
      } else {
        setStatus("idle", "Choose another workspace", "The automatic workspace did not start.");
      }
    } catch (failure) {
      setStatus(
        "error",
        "Desktop initialization failed",
        "Restart TOLVO Code or inspect the desktop log.",
        failureText(failure),
      );
    }
  }

  async function chooseWorkspace() {
    if (!invoke) return;
    snapshotOverrideStatus = "starting";
    setStatus("starting", "Opening workspace", "Starting the bundled TOLVO Code runtime…");
    try {
      const path = asText(await invoke("choose_workspace"));
      if (path) {
        // The new run's events decide what the page shows next.
        currentWorkspace = path;
      } else {
        setStatus("idle", "Choose another workspace", "No folder was selected.");
      }
    } catch (failure) {
      setStatus(
        "error",
        "Workspace could not start",
        "Review the details or open the desktop log.",
        failureText(failure),
      );
    }
  }

  async function retryRuntime() {
    if (!invoke) return;
    snapshotOverrideStatus = "starting";
    setStatus("starting", "Restarting TOLVO Code", "Checking the bundled runtime and workspace…");
    try {
      await invoke("restart_runtime");
    } catch (failure) {
      setStatus(
        "error",
        "TOLVO Code could not restart",
        "Review the details or choose another workspace.",
        failureText(failure),
      );
    }
  }

  async function openLogs() {
    if (!invoke) return;
    try {
      await invoke("open_logs");
    } catch (failure) {
      setStatus(
        "error",
        "Logs could not open",
        "Review the details or try again.",
        failureText(failure),
      );
    }
  }

  async function installUpdate() {
    if (!invoke) return;
    update.disabled = true;
    update.textContent = `Installing ${updateVersion ?? "update"}…`;
    try {
      await invoke("install_update");
    } catch (failure) {
      setStatus(
        "error",
        "Update failed",
        "TOLVO Code remains usable. Try again or update manually.",
        failureText(failure),
      );
    } finally {
      update.disabled = false;
      update.textContent = "Install update";
    }
  }

  choose.addEventListener("click", chooseWorkspace);
  retry.addEventListener("click", retryRuntime);
  logs.addEventListener("click", openLogs);
  update.addEventListener("click", installUpdate);

  dragRegion.hidden = window.__VIZO_CODE_MACOS_TITLEBAR__ !== true;
  initialize();
})();
