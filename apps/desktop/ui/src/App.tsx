import { MainPage } from "./pages/MainPage";
import { PlaceholderPage } from "./pages/PlaceholderPage";
import { useRoute } from "./routes";

export function App() {
  const route = useRoute();
  switch (route.page) {
    case "main":
      return <MainPage />;
    case "composer":
      return <PlaceholderPage title="Composer" />;
    case "note":
      return <PlaceholderPage title="Note" detail={route.noteId} />;
    case "floating-bar":
      return <PlaceholderPage title="Floating bar" />;
    case "not-found":
      return <PlaceholderPage title="Page not found" detail={route.path} />;
  }
}
