// Lint rules for the front end. Every backend text, file name and translation reaches the page
// as text: the HTML sinks are forbidden outright, in JSX and in plain DOM code alike. A focused
// test (`it.only`, `describe.only`, …) would silently skip the rest, so none is committed.
import js from "@eslint/js";
import solid from "eslint-plugin-solid/configs/typescript";
import globals from "globals";
import tseslint from "typescript-eslint";

const htmlSinks = ["innerHTML", "outerHTML", "insertAdjacentHTML"].map((property) => ({
  property,
  message: "Insert text, never HTML.",
}));

// `it.only`, `test.only`, `describe.only`, `suite.only`, also after a modifier (`it.concurrent.only`).
const testFunctions = "/^(it|test|describe|suite)$/";

export default tseslint.config(
  { ignores: ["dist/", "node_modules/"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ["src/**/*.{ts,tsx}"],
    ...solid,
    languageOptions: {
      parser: tseslint.parser,
      parserOptions: { project: "./tsconfig.json" },
      globals: globals.browser,
    },
    rules: {
      ...solid.rules,
      "solid/no-innerhtml": ["error", { allowStatic: false }],
    },
  },
  {
    files: ["**/*.{ts,tsx,js}"],
    languageOptions: { globals: { ...globals.browser } },
    rules: {
      "no-restricted-properties": [
        "error",
        ...htmlSinks,
        { object: "document", property: "write", message: "Insert text, never HTML." },
        { object: "document", property: "writeln", message: "Insert text, never HTML." },
      ],
      "no-restricted-syntax": [
        "error",
        {
          selector: "MemberExpression[property.name=/^(innerHTML|outerHTML)$/]",
          message: "Insert text, never HTML.",
        },
        {
          selector: "CallExpression[callee.property.name='insertAdjacentHTML']",
          message: "Insert text, never HTML.",
        },
        {
          selector: `MemberExpression[property.name='only']:matches([object.name=${testFunctions}], [object.object.name=${testFunctions}])`,
          message: "Commit no focused test: it skips every other one.",
        },
      ],
      "@typescript-eslint/no-explicit-any": "error",
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_" }],
    },
  },
  {
    files: ["scripts/**/*.{ts,js,mjs}", "*.config.{ts,js}"],
    languageOptions: { globals: { ...globals.node } },
  },
);
