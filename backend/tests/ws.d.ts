// The WebSocket package the public client uses under Node; only its constructor is passed on.
declare module "ws" {
  const WebSocket: unknown;
  export default WebSocket;
}
