// Turning a command's error value into the text a screen shows.

/**
 * A text is used unchanged; an error object gives its message; anything else its JSON text,
 * or its plain string form when it cannot be written as JSON.
 */
export function commandErrorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  try {
    const json = JSON.stringify(error);
    if (json !== undefined) return json;
  } catch {
    // Cyclic or otherwise unwritable values fall through to their string form.
  }
  return String(error);
}
