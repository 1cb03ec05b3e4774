// A controllable matchMedia for tests: each query's answer can be switched while the page runs.

export interface FakeMedia {
  matchMedia: (query: string) => MediaQueryList;
  set(query: string, matches: boolean): void;
}

export function fakeMedia(initial: Record<string, boolean> = {}): FakeMedia {
  const state = new Map(Object.entries(initial));
  const listeners = new Map<string, Set<(event: MediaQueryListEvent) => void>>();
  return {
    matchMedia(query) {
      const set = listeners.get(query) ?? new Set();
      listeners.set(query, set);
      return {
        media: query,
        get matches() {
          return state.get(query) ?? false;
        },
        addEventListener: (_type: string, listener: (event: MediaQueryListEvent) => void) => set.add(listener),
        removeEventListener: (_type: string, listener: (event: MediaQueryListEvent) => void) => set.delete(listener),
      } as unknown as MediaQueryList;
    },
    set(query, matches) {
      state.set(query, matches);
      for (const listener of listeners.get(query) ?? []) listener({ matches, media: query } as MediaQueryListEvent);
    },
  };
}
