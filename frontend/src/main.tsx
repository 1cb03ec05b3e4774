// Entry: the language is set before the first draw, then the shell renders into #root.
import { render } from "solid-js/web";

import { App } from "./app/App";
import { initLanguage } from "./i18n/i18n";
import "./styles/app.css";

initLanguage();
const root = document.getElementById("root");
if (root) render(() => <App />, root);
