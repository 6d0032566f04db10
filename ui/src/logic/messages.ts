// Backend codes as the producer reads them.
const MESSAGES: Readonly<Record<string, string>> = {
  CHOOSE:
    "No se encontró un destino único. Se conserva la configuración anterior. Introduce la URL y la clave del destino deseado antes de emitir.",
  TARGET: "OBS apunta a otro destino. Repite la configuración local de OBS.",
  CHECK_OBS: "Salidas detenidas. Comprueba en OBS si sigue emitiendo.",
  STALE: "La operación fue cancelada. Comprueba el estado actual.",
  STATE: "No se pudo leer el estado. Reinicia la aplicación.",
  ACTIVE: "Detén la grabación y la emisión antes de cambiar de pista.",
  ADVANCED: "Activa el modo avanzado en Ajustes → Salida de OBS.",
  BROWSER: "No se pudo abrir el navegador.",
  DENIED: "Acceso cancelado.",
  EMPTY: "Falta una clave. Configura cada destino seleccionado.",
  OBS: "Comprueba OBS, el puerto 4455 y la contraseña.",
  AUTH: "Verifica la autenticación.",
  INPUT: "Comprueba la entrada y selecciona al menos una salida.",
  URL: "Se requiere RTMPS por el puerto 443 sin parámetros en el servidor.",
  TLS: "No se pudo validar el certificado.",
  TCP: "Servidor inaccesible.",
  GOOGLE_SETUP: "Abre Configuración avanzada e introduce el secreto de escritorio una vez.",
  CLIENT: "Introduce el ID del cliente OAuth.",
  VAULT: "No se pudo acceder al llavero.",
  API: "Verifica los permisos de la cuenta y las API.",
  OBS_REQUEST: "OBS rechazó la operación. Revisa los ajustes de emisión.",
  NO_STREAM: "No hay una emisión disponible.",
  TIMEOUT: "Se agotó el tiempo de espera.",
  "1935": "Puerto 1935 ocupado.",
  KEY_SPACE: "La clave de emisión no puede contener espacios. Cópiala de nuevo desde la plataforma.",
  KEY_LONG: "La clave de emisión es demasiado larga (máximo 512 caracteres).",
  CANCELLED: "Inicio de sesión cancelado.",
};

export const GENERIC_FAILURE = "Operación fallida. Comprueba la configuración.";

export function knownMessage(code: unknown): string | undefined {
  if (typeof code !== "string" || !Object.prototype.hasOwnProperty.call(MESSAGES, code)) return undefined;
  return MESSAGES[code];
}

// Any text the table does not know (the IPC layer's own, "BUSY", ...) gets the
// generic sentence.
export function messageFor(code: unknown): string {
  return knownMessage(code) ?? GENERIC_FAILURE;
}
