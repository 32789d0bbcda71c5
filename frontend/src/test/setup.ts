import "@testing-library/jest-dom/vitest";
import { afterEach } from "vitest";
import { setHost } from "../host";

afterEach(() => {
  setHost(undefined);
  window.localStorage.clear();
});
