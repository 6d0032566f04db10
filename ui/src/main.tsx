import { render } from "preact";

import { App } from "./components/App";
import { PanelContext } from "./context";
import { connect } from "./invoke";
import { Panel } from "./store";
import "./styles.css";

const panel = new Panel({ invoke: connect() });
const root = document.getElementById("root");
if (root)
  render(
    <PanelContext.Provider value={panel}>
      <App />
    </PanelContext.Provider>,
    root,
  );
panel.start();
