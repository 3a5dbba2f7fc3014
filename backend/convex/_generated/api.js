/* eslint-disable */
/** Generated `api` utility (see server.js). */
import { anyApi, componentsGeneric } from "convex/server";

export const api = anyApi;
export const internal = anyApi;
export const components = componentsGeneric();
