// Tracks the open dialogs, so that a flow can wait until the user has answered every one.

export interface DialogTracker {
  track<T>(dialog: Promise<T>): Promise<T>;
  /** Resolves once no tracked dialog is open. */
  waitForDialogs(): Promise<void>;
}

export function dialogTracker(): DialogTracker {
  const pending = new Set<Promise<unknown>>();
  let waiters: (() => void)[] = [];
  const settle = (dialog: Promise<unknown>) => {
    pending.delete(dialog);
    if (pending.size === 0) {
      const ready = waiters;
      waiters = [];
      for (const resolve of ready) resolve();
    }
  };
  return {
    track(dialog) {
      pending.add(dialog);
      dialog.then(
        () => settle(dialog),
        () => settle(dialog),
      );
      return dialog;
    },
    waitForDialogs() {
      if (pending.size === 0) return Promise.resolve();
      return new Promise((resolve) => waiters.push(resolve));
    },
  };
}
