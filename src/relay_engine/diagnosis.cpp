/*
 * Turns the end of a destination's attempt into a diagnosis in Spanish and keeps the status
 * document's record of it. The error string of the result picks the branch, and the evidence (RTMP
 * stage, connection causes, how FFmpeg ended, upload figures) picks the wording within it.
 * Alongside stand a masker for texts that may hold keys, a watch that decides from rate windows
 * when the upload is too slow, and a process-wide store of key prints. That store is shared by
 * every AcceptedKeys object and guarded by a mutex.
 */
#include "relay_engine/diagnosis.hpp"

#include <array>
#include <cstring>
#include <mutex>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "platforms/destinations.hpp"

namespace relay_engine {

namespace {

using platforms::NetCause;
using platforms::TlsCause;

Diagnosis make(std::string code, std::string brief, std::string text, std::string evidence) {
  return {std::move(code), std::move(brief), std::move(text), std::move(evidence)};
}

// Rounds to the nearest second: 1499 ms gives "1 s", 1500 ms gives "2 s", and anything under 500
// ms gives "0 s".
std::string seconds_text(std::uint64_t ms) {
  return std::to_string((ms + 500) / 1000) + " s";
}

std::string or_unknown(const std::string& s) {
  return s.empty() ? "sin datos" : s;
}

// Starts with a full stop because it is appended to a sentence that has none at its end; empty
// when the key was not accepted before.
std::string known_before(bool before) {
  return before ? ". La clave fue aceptada antes en esta sesión: puede que la hayas regenerado en "
                  "la plataforma"
                : "";
}

// The net cause is looked at before the TLS one, so a TLS cause counts only when net is none. With
// both none it returns nullopt and diagnose carries on: a TIMEOUT then ends as NO_ANSWER, while
// TCP or TLS ends as the plain ERROR.
std::optional<Diagnosis> network(const AttemptEvidence& e) {
  const auto& c = e.connect;
  const std::string& host = e.host;
  switch (c.net) {
    case NetCause::name_not_found:
      return make("DNS", "Servidor no encontrado",
                  "No se encuentra el servidor " + host + ": revisa la dirección",
                  "el nombre " + host + " no existe");
    case NetCause::name_failed:
      return make(
          "DNS", "Servidor no encontrado",
          "No se encuentra el servidor " + host + ": revisa la dirección y la conexión a internet",
          "no se pudo resolver " + host);
    case NetCause::name_timeout:
      return make("DNS", "Servidor no encontrado",
                  "No se encuentra el servidor " + host + ": la resolución del nombre no respondió",
                  "sin respuesta del DNS en 6 s");
    case NetCause::refused:
      return make("REFUSED", "Conexión rechazada",
                  host + " rechaza la conexión en el puerto 443: revisa la dirección del servidor",
                  "conexión rechazada por " + or_unknown(c.address));
    case NetCause::unreachable:
      return make("UNREACHABLE", "Red inaccesible",
                  "No hay ruta hasta " + host + ": comprueba la conexión a internet de este equipo",
                  "red inaccesible hacia " + or_unknown(c.address));
    case NetCause::connect_timeout:
      return make("TIMEOUT", "El servidor no responde", host + " no responde: sin conexión en 6 s",
                  "sin respuesta de " + or_unknown(c.address) + " en 6 s");
    // Shares the code TIMEOUT with connect_timeout; only the text and evidence tell the two apart.
    case NetCause::tls_timeout:
      return make("TIMEOUT", "El servidor no responde",
                  host + " acepta la conexión pero no responde al cifrado TLS",
                  "TLS sin respuesta de " + or_unknown(c.address) + " en 6 s");
    case NetCause::none:
      break;
  }
  switch (c.tls) {
    case TlsCause::expired:
      return make(
          "TLS_EXPIRED", "Certificado caducado",
          "El certificado de " + host +
              " caducó: la plataforma debe renovarlo (o la fecha de este equipo es incorrecta)",
          "válido hasta " + or_unknown(c.detail));
    case TlsCause::not_yet_valid:
      return make("TLS_NOT_YET_VALID", "Certificado aún no válido",
                  "El certificado de " + host +
                      " aún no es válido: comprueba la fecha y la hora de este equipo",
                  "válido desde " + or_unknown(c.detail));
    case TlsCause::wrong_name:
      return make(
          "TLS_NAME", "Certificado de otro servidor",
          "El certificado de " + host + " es de otro nombre: revisa la dirección del servidor",
          "emitido para " + or_unknown(c.detail));
    case TlsCause::unknown_ca:
      return make("TLS_UNKNOWN_CA", "Certificado no confiable",
                  "El certificado de " + host +
                      " lo firma una autoridad desconocida: no es el servidor de la plataforma o "
                      "falta su autoridad en el sistema",
                  "emisor " + or_unknown(c.detail));
    case TlsCause::version:
      return make("TLS_VERSION", "Versión TLS antigua",
                  host + " pide una versión de TLS anterior a 1.2, que esta aplicación no acepta",
                  or_unknown(c.detail));
    case TlsCause::other:
      return make("TLS", "Error de cifrado", "No se pudo establecer TLS con " + host,
                  or_unknown(c.detail));
    case TlsCause::none:
      break;
  }
  return std::nullopt;
}

// Explains a PIPE error. The order of the tests is the priority: a missing or unstarted FFmpeg
// comes first, then lag, then an unsuitable input, and only then the bare exit code.
std::optional<Diagnosis> transform(const AttemptEvidence& e, std::string_view platform) {
  const auto& t = e.transform;
  const std::string p(platform);
  if (t.how == TransformEnd::How::missing)
    return make("FFMPEG_MISSING", "Falta FFmpeg", "No se encuentra FFmpeg junto a la aplicación",
                "no existe " + or_unknown(t.path));
  if (t.how == TransformEnd::How::not_started)
    return make("FFMPEG_START", "FFmpeg no arranca", "No se pudo iniciar FFmpeg",
                or_unknown(t.path));
  if (t.how == TransformEnd::How::lagged) {
    // A slow upload can hold FFmpeg back, so when the upload was short the lag is put down to it
    // and not to an overloaded computer.
    if (e.upload_short || e.upload.slow_seconds > 0) return slow_upload(e.upload, platform);
    return make("FFMPEG_SLOW", "FFmpeg no da abasto",
                "FFmpeg no procesa a tiempo la señal para " + p + ": el equipo va sobrecargado",
                "más de 512 fotogramas de retraso");
  }
  // Tested before the exit code because the codec warning tells the user more than a number;
  // FFmpeg's own lines still go in as evidence.
  if (!e.input_unsuitable.empty())
    return make("STREAM_UNSUITABLE", "Formato de OBS no admitido",
                "FFmpeg no puede enviar a " + p + " la señal de OBS: " + e.input_unsuitable,
                t.first_lines.empty() ? "FFmpeg terminó" : t.first_lines);
  if (t.how == TransformEnd::How::exited) {
    // Zero is a known code and is printed; only a negative value reads as unknown. An end by
    // signal 9 arrives as 128 + 9 and shows as "código 137".
    const std::string code =
        t.exit_code >= 0 ? "código " + std::to_string(t.exit_code) : "código desconocido";
    // Without coded video the exit counts as a failed start; with it, as a stop after some running
    // time. Both keep the code FFMPEG_EXIT.
    if (!e.video_delivered)
      return make("FFMPEG_EXIT", "FFmpeg falló al arrancar",
                  "FFmpeg terminó al arrancar (" + code + ")" +
                      (t.first_lines.empty() ? "" : ": " + t.first_lines),
                  t.first_lines.empty() ? code : code + " · " + t.first_lines);
    return make("FFMPEG_EXIT", "FFmpeg se detuvo",
                "FFmpeg se detuvo tras " + seconds_text(e.transform_ms) + " (" + code + ")" +
                    (t.first_lines.empty() ? "" : ": " + t.first_lines),
                t.first_lines.empty() ? code : code + " · " + t.first_lines);
  }
  // Reached with How::none or How::other, when there is no exit to describe.
  return make("FFMPEG", "FFmpeg se detuvo", "FFmpeg dejó de entregar la señal para " + p,
              t.first_lines.empty() ? "sin mensajes de FFmpeg" : t.first_lines);
}

// The server closed the connection (or reset it) at this stage.
Diagnosis closed(const AttemptEvidence& e, std::string_view platform, bool reset) {
  const std::string p(platform);
  // The stage reached decides the blame: live time, then the key, then the RTMP application. The
  // reset flag changes only wording, and only in the live and handshake cases.
  switch (e.stage) {
    case RtmpStage::live:
      return make("CLOSED_LIVE", "Cerrada en directo",
                  p + (reset ? " cortó la conexión tras " : " cerró la conexión tras ") +
                      seconds_text(e.live_ms) + " en directo",
                  seconds_text(e.live_ms) + " en directo");
    case RtmpStage::publish_sent:
      return make("PUBLISH_CLOSED", "Clave rechazada",
                  p + " cerró la conexión al recibir la clave de emisión: revisa la clave" +
                      known_before(e.key_accepted_before),
                  "conexión cerrada tras pedir la emisión, sin respuesta");
    case RtmpStage::connect_sent:
      return make(
          "CLOSED", "Conexión cerrada",
          p + " cerró la conexión sin aceptar la aplicación RTMP: revisa la dirección del servidor",
          "conexión cerrada antes de aceptar la conexión RTMP");
    // Covers both none and handshake, the stages before the connect request was sent.
    default:
      return make(
          "RTMP_HANDSHAKE", "Sin saludo RTMP",
          e.host + " acepta TLS pero no completa el saludo RTMP: revisa la dirección del servidor",
          reset ? "conexión cortada durante el saludo RTMP"
                : "conexión cerrada durante el saludo RTMP");
  }
}

// Underscore and hyphen count too, since tokens often contain them. The ranges are plain ASCII, so
// any byte of an accented letter ends a run.
bool is_letter_or_digit(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         c == '-';
}

}  // namespace

// Index 7 is the custom server, named by its host. Indexes past the table take the same path,
// which keeps the table read below within bounds.
std::string platform_name(unsigned index, std::string_view host) {
  if (index == 7 || index >= platforms::kDestinations)
    return host.empty() ? "tu servidor" : std::string(host);
  return std::string(platforms::kDestinationTable[index].display_name);
}

Diagnosis slow_upload(const UploadFigures& f, std::string_view platform) {
  // Reads for example "12 s por debajo · 85 % del tiempo enviando"; the second part is left out
  // when the busy share is 0.
  std::string evidence = std::to_string(f.slow_seconds) + " s por debajo";
  if (f.busy_percent > 0)
    evidence += " · " + std::to_string(f.busy_percent) + " % del tiempo enviando";
  return make("SLOW", "Subida insuficiente",
              "Tu subida no alcanza: se envían " + std::to_string(f.sent_kbps) + " de " +
                  std::to_string(f.need_kbps) + " kbps a " + std::string(platform),
              evidence);
}

// The tests run from specific to general, and their order matters: network gets the first look at
// connection errors, and the closed-connection cases come only after every named error. Success is
// not a reason for nullopt: a result that is ok means the connection ended without an error and is
// diagnosed as closed.
std::optional<Diagnosis> diagnose(const core::Status& result, const AttemptEvidence& e,
                                  std::string_view platform) {
  const std::string p(platform);
  const std::string error = result.ok() ? std::string() : std::string(result.error());
  if (error == "CANCELLED") return std::nullopt;
  if (error == "EMPTY")
    return make("NOT_CONFIGURED", "Sin configurar",
                "Falta la clave de " + p + ": guárdala en Ajustes",
                "sin servidor ni clave guardados");
  if (error == "VAULT")
    return make("VAULT", "Llavero inaccesible", "No se pudo leer la clave de " + p + " del llavero",
                "el llavero no respondió");
  if (error == "URL")
    return make("URL", "Dirección no válida", "La dirección guardada de " + p + " no es válida",
                "se requiere rtmps:// en el puerto 443");
  // A TIMEOUT belongs to the network only while no RTMP stage was reached; later ones are handled
  // by stage further down.
  if (error == "TCP" || error == "TLS" || (error == "TIMEOUT" && e.stage == RtmpStage::none)) {
    if (auto d = network(e)) return d;
  }
  if (error == "REJECT")
    return make("CONNECT_REJECTED", "Conexión RTMP rechazada",
                p + " rechazó la conexión RTMP" + (e.refusal.empty() ? "" : ": " + e.refusal),
                or_unknown(e.refusal));
  if (error == "PUBLISH")
    return make("PUBLISH_REFUSED", "Emisión rechazada",
                p + " rechazó la emisión" + (e.refusal.empty() ? "" : ": " + e.refusal) +
                    known_before(e.key_accepted_before),
                or_unknown(e.refusal));
  if (error == "PIPE") return transform(e, platform);
  if (error == "WRITE") {
    // The measured shortage is preferred, as it gives the user figures; the stalled write is
    // reported only when no shortage was seen.
    if (e.upload_short || e.upload.slow_seconds > 0) return slow_upload(e.upload, platform);
    return make("WRITE_STALLED", "Subida detenida", "La subida a " + p + " se detuvo durante 8 s",
                "una escritura sin terminar en 8 s");
  }
  if (error == "TIMEOUT") {
    // Once live, a timeout means that no usable video came in, so it points at OBS and not at the
    // platform.
    if (e.stage == RtmpStage::live) {
      if (!e.input_unsuitable.empty())
        return make("STREAM_UNSUITABLE", "Formato de OBS no admitido",
                    "No llega video utilizable a " + p + ": " + e.input_unsuitable,
                    "17 s sin video H.264");
      return make("NO_VIDEO", "Sin video de OBS",
                  "No llega video de OBS para " + p + " desde hace 17 s",
                  "17 s sin fotogramas de video");
    }
    if (e.stage == RtmpStage::publish_sent)
      return make("NO_ANSWER", "Sin respuesta a la emisión",
                  p + " no respondió a la petición de emisión en 17 s", "17 s sin respuesta");
    return make("NO_ANSWER", "Sin respuesta RTMP", p + " no respondió a la conexión RTMP en 17 s",
                "17 s sin respuesta");
  }
  if (error == "HANDSHAKE")
    return make(
        "RTMP_HANDSHAKE", "Sin saludo RTMP",
        e.host + " acepta TLS pero no responde al saludo RTMP: revisa la dirección del servidor",
        "sin respuesta al saludo RTMP en 8 s");
  // An ok result leaves the error string empty, so it has matched none of the tests above.
  if (result.ok() || error == "EOF") return closed(e, platform, false);
  if (error == "RESET" || error == "NETWORK" || error == "IO") return closed(e, platform, true);
  return make("ERROR", "Error de conexión", "Falló la conexión con " + p, error);
}

// Walks the text once. At each position it masks the secret, or takes a whole run of key-like
// characters, or copies one byte; each branch moves forward, so the loop ends. With the secret
// "abcd1234", "live_abcd1234" stops its first run at "live_", copies those 5 characters and then
// masks the rest, giving "live_•••".
std::string mask_secrets(std::string_view text, std::string_view secret) {
  const auto secret_at = [&](std::size_t at) {
    // Secrets under 4 characters are not searched for: the empty default would match everywhere,
    // and a very short one would blot out ordinary text.
    return secret.size() >= 4 && text.substr(at, secret.size()) == secret;
  };
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (secret_at(i)) {
      out += "•••";
      i += secret.size();
      continue;
    }
    // A run of 16 or more letters and digits mixing both looks like a key or
    // a token; words and numbers of that length are rare in these texts. The
    // secret ends a run where it starts ("live_<key>"): it is masked however short.
    std::size_t j = i;
    // Anything in a run that is not a digit counts as a letter, hyphens and underscores included:
    // "1234-5678-9012-34" has 17 characters and both kinds, so it is masked, while 17 plain digits
    // are kept.
    bool letters = false, digits = false;
    while (j < text.size() && is_letter_or_digit(static_cast<unsigned char>(text[j])) &&
           (j == i || !secret_at(j))) {
      const char c = text[j];
      if (c >= '0' && c <= '9')
        digits = true;
      else
        letters = true;
      ++j;
    }
    if (j - i >= 16 && letters && digits) {
      out += "•••";
      i = j;
    } else if (j > i) {
      out.append(text.substr(i, j - i));
      i = j;
    } else {
      // Bytes outside runs are copied one at a time, so multi-byte UTF-8 characters come through
      // whole.
      out += text[i++];
    }
  }
  return out;
}

void write_diagnosis(core::StatusDocument& document, unsigned index, const Diagnosis& d,
                     unsigned attempts, std::uint64_t retry_at) {
  // Built before the edit to keep the edit short. The callback moves it into the document, so it
  // can serve for one run of the callback only.
  core::Json entry = {{"code", d.code},         {"brief", d.brief},     {"text", d.text},
                      {"evidence", d.evidence}, {"attempts", attempts}, {"retryAt", retry_at}};
  document.edit([&](core::Json& doc) {
    auto& all = doc["diagnosis"];
    // The subscript above creates a null entry when the key is absent; this turns that, or any
    // other non-object, into an object that can take keys.
    if (!all.is_object()) all = core::Json::object();
    all[std::to_string(index)] = std::move(entry);
  });
}

// Does nothing when there is no diagnosis object or no entry for the index. Erasing the last entry
// leaves an empty object behind.
void clear_diagnosis_in(core::Json& doc, unsigned index) {
  auto all = doc.find("diagnosis");
  if (all == doc.end() || !all->is_object()) return;
  // One character plus the terminator, so the index must be a single digit; for 0 to 9 this equals
  // the std::to_string key used when writing.
  const char key[2] = {static_cast<char>('0' + index), 0};
  all->erase(key);
}

void clear_diagnosis(core::StatusDocument& document, unsigned index) {
  document.edit([&](core::Json& doc) { clear_diagnosis_in(doc, index); });
}

// Adds each window to either the short or the good run and reports only changes of state. With
// 6000 kbps needed the limit is 4800: 4700 sent is short, 4900 is not. Ten short windows of 1 s
// return none nine times and appeared on the tenth; further short ones return none again.
UploadWatch::Change UploadWatch::window(std::uint64_t sent_kbps, std::uint64_t need_kbps,
                                        double busy_share, double seconds) {
  // A long window means nothing came from the transform (OBS or FFmpeg
  // stalled): its low rate says nothing about the upload.
  const bool short_rate = need_kbps > 0 && seconds <= 2.5 &&
                          static_cast<double>(sent_kbps) < 0.8 * static_cast<double>(need_kbps);
  // Applies whatever the window's length, and also when the needed rate is unknown.
  const bool short_time = busy_share >= 0.8;
  if (short_rate || short_time) {
    short_seconds_ += seconds;
    good_seconds_ = 0;
    figures_.sent_kbps = sent_kbps;
    // An unknown need keeps the last known figure instead of overwriting it with 0.
    if (need_kbps > 0) figures_.need_kbps = need_kbps;
    // The share is rounded, 0.847 to 85, while the seconds below are cut, 10.9 to 10.
    figures_.busy_percent = static_cast<unsigned>(busy_share * 100 + 0.5);
    figures_.slow_seconds = static_cast<unsigned>(short_seconds_);
    if (!slow_ && short_seconds_ >= 10.0) {
      slow_ = true;
      return Change::appeared;
    }
    return Change::none;
  }
  // A single good window ends the short run, so short_now() turns false at once, whereas slow()
  // holds until 5 good seconds have added up. A short window in between sets that count back to 0.
  short_seconds_ = 0;
  good_seconds_ += seconds;
  if (slow_ && good_seconds_ >= 5.0) {
    slow_ = false;
    figures_ = {};
    return Change::cleared;
  }
  // While still slow, the figures of the last short window stay readable; otherwise they are
  // dropped with the first good one.
  if (!slow_) figures_ = {};
  return Change::none;
}

namespace {

// The mutex guards prints. The salt is written only in the constructor, so print can read it
// without the lock.
struct KeyPrints {
  std::mutex mutex;
  std::array<unsigned char, 32> salt{};
  std::array<std::optional<std::array<unsigned char, 32>>, platforms::kDestinations> prints;
  KeyPrints() {
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) salt.fill(0x5a);
  }

  // Hashes the salt followed by the key. The salt stays the same for the life of the process, so
  // equal keys give equal prints, which is what seen compares.
  std::array<unsigned char, 32> print(std::string_view key) const {
    std::array<unsigned char, 32> out{};
    unsigned int n = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
        EVP_DigestUpdate(ctx, salt.data(), salt.size()) == 1 &&
        EVP_DigestUpdate(ctx, key.data(), key.size()) == 1) {
      EVP_DigestFinal_ex(ctx, out.data(), &n);
    }
    EVP_MD_CTX_free(ctx);
    return out;
  }
};

// Built on first use; C++ makes the initialisation of a local static thread-safe.
KeyPrints& key_prints() {
  static KeyPrints prints;
  return prints;
}

}  // namespace

// Keeps one print per destination, so a new key replaces the earlier one: after A and then B, seen
// is true for B only. The hashing is done before the lock is taken, to hold it briefly. An index
// out of range is ignored.
void AcceptedKeys::remember(unsigned index, std::string_view key) {
  if (index >= platforms::kDestinations) return;
  auto& k = key_prints();
  auto p = k.print(key);
  std::lock_guard lock(k.mutex);
  k.prints[index] = p;
}

// False for an index out of range or a destination with no key remembered yet.
bool AcceptedKeys::seen(unsigned index, std::string_view key) const {
  if (index >= platforms::kDestinations) return false;
  auto& k = key_prints();
  auto p = k.print(key);
  std::lock_guard lock(k.mutex);
  return k.prints[index].has_value() && *k.prints[index] == p;
}

// The object has no data of its own; what it remembers lives in key_prints().
AcceptedKeys& accepted_keys() {
  static AcceptedKeys keys;
  return keys;
}

}  // namespace relay_engine
