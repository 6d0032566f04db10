import { DESTINATIONS } from "../logic/tables";
import { Card } from "./Card";
import { FollowObs } from "./FollowObs";
import { Header } from "./Header";
import { WrongKeyAlert } from "./LocalKey";
import { ModeBar } from "./ModeBar";
import { Monitor } from "./Monitor";
import { MessageLine, ObsHint, WaitingAlert } from "./Notices";
import { ProbeBox } from "./ProbeBox";
import { SettingsDialog } from "./SettingsDialog";
import { StopConfirm } from "./StopConfirm";
import { Telemetry } from "./Telemetry";

const INDEXES = Array.from({ length: DESTINATIONS }, (_, i) => i);

export function App() {
  return (
    <>
      <Header />
      <main>
        <ModeBar />
        {/* The monitor (and its transmit button) comes first: what appears
            and goes during a show (hints, the waiting alert, probe results,
            the YouTube tip) sits below it and never moves it. */}
        <Monitor />
        <FollowObs />
        <MessageLine />
        <ObsHint />
        <WrongKeyAlert />
        <WaitingAlert />
        <ProbeBox />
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
      <StopConfirm />
    </>
  );
}
