// Deployment settings, fixed by the build (see vite.config.ts).
export const settings = {
  apiBaseUrl: import.meta.env.LUMORA_API_BASE_URL as string,
  loginPageUrl: import.meta.env.LUMORA_LOGIN_URL as string,
  realtimeUrl: import.meta.env.LUMORA_REALTIME_URL as string,
  realtimeKey: import.meta.env.LUMORA_REALTIME_KEY as string,
  appVersion: import.meta.env.LUMORA_VERSION as string,
} as const;
