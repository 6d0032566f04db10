import { DESTINATIONS } from "../logic/tables";
import { Card } from "./Card";
import { Header } from "./Header";
import { WrongKeyAlert } from "./LocalKey";
import { ModeBar } from "./ModeBar";
import { Monitor } from "./Monitor";
import { MessageLine, ObsHint, WaitingAlert } from "./Notices";
import { ProbeBox } from "./ProbeBox";
import { SettingsDialog } from "./SettingsDialog";
import { Telemetry } from "./Telemetry";

const INDEXES = Array.from({ length: DESTINATIONS }, (_, i) => i);

export function App() {
  return (
    <>
      <Header />
      <main>
        <ModeBar />
        <ObsHint />
        <WrongKeyAlert />
        <WaitingAlert />
        <ProbeBox />
        <Monitor />
        <MessageLine />
        <div class="section-title">
          <h2>Destinos</h2>
          <span class="small">La barra mide la señal enviada desde este equipo</span>
        </div>
        <div class="cards">
          {INDEXES.map((i) => (
            <Card index={i} key={i} />
          ))}
        </div>
        <Telemetry />
        <p class="tv-sign">
          Powered by <img src="/tolvane-av.png" width={174} alt="TOLVANE" />
        </p>
      </main>
      <footer>VARNEK RELAYDECK es un producto de TOLVANE · Las claves se guardan cifradas en el llavero del sistema.</footer>
      <SettingsDialog />
    </>
  );
}
